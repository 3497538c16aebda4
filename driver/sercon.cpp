#include "sercon.h"

#include <errno.h>
#include <string.h>

#include "platform.h"
#include "report.h"
#include "settings.h"

PortHandle checked_open(PortHandle port) {
    if (port == 0) report_error("Error opening com");
    return port;
}

PortHandle open_com_port(const PortSettings *settings) {
    return checked_open(port_open(settings->port_number, settings->baud_rate,
                                  settings->rx_timeout_ms,
                                  settings->tx_timeout_ms));
}

void report_stream_error(const char *message) {
    fprintf(stderr, "%s: %s\n", message, strerror(errno));
}

// The next input line into `line`, unless the run is to end first.  The
// end of the input ends the run as it should; a failed read is reported.
static int read_next_line(PortHandle port, FILE *input, ResponseReader *reader,
                          int *status, char *line) {
    if (run_interrupted()) return 0;
    if (!wait_for_line(port, input, reader, status)) return 0;
    // A signal that came while the device was being watched.
    if (run_interrupted()) return 0;
    if (fgets(line, LINE_READ_MAX + 1, input) != 0) return 1;
    if (ferror(input) && !run_interrupted()) {
        report_stream_error("Error reading input");
        *status = 1;
    }
    return 0;
}

// A read that filled the buffer before the line's end came: what the next
// read gets is the rest of the same line.
static int read_stopped_short(const char *line) {
    size_t length = strlen(line);
    return length == LINE_READ_MAX && line[length - 1] != '\n';
}

// What came after the last answer's end, printed now.
static int show_kept(ResponseReader *reader) {
    return response_start(reader, 0) && response_finish(reader);
}

static int exchange_lines(PortHandle port, FILE *input, LineSender sender,
                          const AnswerEnds *ends, Millis rx_timeout_ms,
                          ResponseReader *reader) {
    char line[LINE_BUFFER_SIZE];
    int status = 0;
    int rest_of_line = 0;
    int has_ends = ends != 0 && ends->count > 0;
    // Without a receive time-out, reads with end texts wait for an end;
    // a blank line, which no end answers, would wait for ever.  At a
    // terminal what came has been shown already, and a blank line's wait
    // would only hold the next typed line back.
    int quiet_never_comes =
        has_ends && rx_timeout_ms == 0 && first_byte_waits_for_ever;
    int blank_shows_kept = quiet_never_comes || input_watched(input);
    while (read_next_line(port, input, reader, &status, line)) {
        int blank = is_blank_line(line);
        // Where end texts are given, a blank line waits up to the receive
        // time-out for what may come; the line end after a line of exactly
        // 127 characters is no blank line of its own and waits for nothing.
        int skipped = rest_of_line && blank && has_ends;
        rest_of_line = read_stopped_short(line);
        if (skipped) continue;
        if (blank && blank_shows_kept) {
            if (!show_kept(reader)) return 1;
            continue;
        }
        int answer_due = !blank;
        if (!sender(port, line)) {
            if (run_interrupted()) break;
            report_error("Error sending to com");
            if (!port_is_back()) return 1;
            status = 1;
            continue;
        }
        ResponseOutcome outcome = receive_answer(port, reader, ends, answer_due);
        if (outcome == RESPONSE_OUTPUT_FAILED) return 1;
        if (outcome == RESPONSE_FAILED) status = 1;
    }
    return status;
}

int run_line_loop(PortHandle port, FILE *input, LineSender sender,
                  const AnswerEnds *ends, Millis rx_timeout_ms) {
    ResponseReader reader;
    response_init(&reader);
    reader.mend_across_chunks = mends_line_ends_across_chunks;
    int status = exchange_lines(port, input, sender, ends, rx_timeout_ms,
                                &reader);
    // What came after the last answer's end is printed, not lost.
    if (reader.kept_length != 0 && !show_kept(&reader)) return 1;
    return status;
}

// Reads that wait for nothing are only worth their cost where an end text
// can end an answer early.
static int prepare_reads(const PortSettings *settings, PortHandle port) {
    if (settings->answer_ends.count == 0) return 1;
    if (port_read_promptly(port, settings->rx_timeout_ms)) return 1;
    report_error("Error setting up com");
    return 0;
}

int run_sercon(int argc, char **argv) {
    PortSettings settings;
    set_default_settings(&settings);
    set_up_streams();
    int status = 0;
    if (argc == 2 && answer_alone(argv[1], &status)) return status;
    print_banner();
    if (!parse_arguments(&settings, argc, argv, argument_keywords)) {
        print_usage();
        report_refusal(&settings);
        return 1;
    }
    watch_for_interruption();
    PortHandle port = take_port(&settings);
    if (port == 0) return 1;
    LineSender sender = settings.commands ? send_line : send_plain_line;
    status = 1;
    if (prepare_reads(&settings, port))
        status = run_line_loop(port, stdin, sender, &settings.answer_ends,
                               settings.rx_timeout_ms);
    give_back_port(&settings, port);
    if (!print_output("", 0, 1)) status = 1;
    end_if_interrupted();
    return status;
}
