#include "sercon.h"

#include <string.h>

#include "output.h"
#include "platform.h"
#include "report.h"
#include "settings.h"
#include "white_space.h"

// One read of the input into `line`: up to LINE_READ_MAX bytes, ending
// after a line feed.  Zero at the end of the input and where the read
// failed, which is reported.
static int read_piece(FILE *input, int *status, char *line) {
    if (fgets(line, LINE_READ_MAX + 1, input) != 0) return 1;
    if (ferror(input) && !run_interrupted()) {
        report_stream_error("Error reading input");
        *status = 1;
    }
    return 0;
}

// The line that a response answers, as the reports name it: its first bytes
// as read, before the line language, and "..." where it is longer.
enum { LINE_NAME_MAX = 40 };
struct LineName {
    char text[LINE_NAME_MAX + sizeof "..."];
    int longer;
};

static void name_line(LineName *name, const char *first_piece) {
    size_t length = strlen(first_piece);
    while (length > 0 && is_white_space(first_piece[length - 1])) length--;
    name->longer = length > LINE_NAME_MAX;
    if (name->longer) length = LINE_NAME_MAX;
    memcpy(name->text, first_piece, length);
    name->text[length] = 0;
}

static const char *named_line(LineName *name) {
    if (name->longer)
        memcpy(name->text + strlen(name->text), "...", sizeof "...");
    name->longer = 0;
    return name->text;
}

// The next input line into `line`, unless the run is to end first.  The
// end of the input ends the run as it should; a failed read is reported.
static int read_next_line(PortHandle port, FILE *input, ResponseReader *reader,
                          int *status, char *line) {
    if (run_interrupted()) return 0;
    if (!wait_for_line(port, input, reader, status)) return 0;
    // A signal that came while the device was being watched.
    if (run_interrupted()) return 0;
    return read_piece(input, status, line);
}

// A read that filled the buffer before the line's end came: what the next
// read gets is the rest of the same line.
static int read_stopped_short(const char *line) {
    size_t length = strlen(line);
    return length == LINE_READ_MAX && line[length - 1] != '\n';
}

// How sending one input line went.
enum LineOutcome {
    LINE_SENT,
    LINE_SEND_FAILED,  // reported; the run ends with status 1
    LINE_CUT_SHORT     // the input failed or a signal came in mid-line
};

// The rest of a line that the first read stopped short of, piece by piece,
// after the text of `line`; the end of the input ends the line.  The line
// is the device's at once: it is not watched between pieces.
static LineOutcome send_rest_of_line(LineSend *send, FILE *input, int *status,
                                     char *line, LineName *name) {
    while (read_stopped_short(line)) {
        if (!line_send_piece(send, line)) return LINE_SEND_FAILED;
        if (run_interrupted()) return LINE_CUT_SHORT;
        if (!read_piece(input, status, line)) {
            if (ferror(input) || run_interrupted()) return LINE_CUT_SHORT;
            line[0] = 0;
        }
        if (!is_blank_line(line)) name->longer = 1;
    }
    return line_send_end(send, line) ? LINE_SENT : LINE_SEND_FAILED;
}

// The unsent rest of a line whose send failed, read and dropped, so that
// no piece of it goes as a line of its own.
static void skip_rest_of_line(FILE *input, int *status, char *line) {
    while (read_stopped_short(line) && read_piece(input, status, line)) {
    }
}

static LineOutcome send_input_line(LineSend *send, FILE *input, int *status,
                                   char *line, LineName *name) {
    name_line(name, line);
    LineOutcome outcome = send_rest_of_line(send, input, status, line, name);
    if (outcome != LINE_SEND_FAILED || run_interrupted()) return outcome;
    report_port_error("Error sending to");
    return outcome;
}

// What came after the last response's end, printed now.
static int show_kept(ResponseReader *reader) {
    return response_start(reader, 0) && response_finish(reader);
}

// With end texts and no "rx-timeout:" a response may take the long wait
// that its end allows, while a blank line, which no end answers, waits
// only as long as it would without end texts.  Reads then hand over bytes
// as they come (prepare_reads), and the wait in force is changed only
// where the next one differs.
struct ResponseWaits {
    Millis response_ms;
    Millis blank_ms;
    Millis in_force_ms;
};

static void set_up_waits(ResponseWaits *waits, const PortSettings *settings) {
    waits->response_ms = settings->rx_timeout_ms;
    waits->blank_ms = settings->rx_timeout_given ? settings->rx_timeout_ms
                                                 : (Millis)DEFAULT_RX_TIMEOUT_MS;
    waits->in_force_ms = settings->rx_timeout_ms;
}

static int wait_for(PortHandle port, ResponseWaits *waits, int response_due) {
    Millis wanted = response_due ? waits->response_ms : waits->blank_ms;
    if (wanted == waits->in_force_ms) return 1;
    waits->in_force_ms = wanted;
    if (port_read_promptly(port, wanted)) return 1;
    report_port_error("Error setting up");
    return 0;
}

// How the line loop reads responses for the run.
struct ResponseReading {
    const ResponseEnds *ends;  // 0 where the run has none
    int watched;             // a terminal's lines, watched between lines
    int blank_shows_kept;    // a blank line reads nothing
    ResponseWaits waits;
};

static void set_up_reading(ResponseReading *reading, FILE *input,
                           const PortSettings *settings) {
    int has_ends = settings->response_ends.count > 0;
    reading->ends = has_ends ? &settings->response_ends : 0;
    reading->watched = input_watched(input);
    // Without a receive time-out, reads with end texts wait for an end;
    // a blank line, which no end answers, would wait for ever.  At a
    // terminal what came has been shown already, and a blank line's wait
    // would only hold the next typed line back.
    int quiet_never_comes = has_ends && settings->rx_timeout_ms == 0 &&
                            first_byte_waits_for_ever;
    reading->blank_shows_kept = quiet_never_comes || reading->watched;
    set_up_waits(&reading->waits, settings);
}

// Reads the response to the line just sent, named `sent_line`, or for a
// blank line (0) what has come; a failure sets *status to 1.  Zero where
// the run is to end.
static int take_response(PortHandle port, ResponseReader *reader,
                         ResponseReading *reading, const char *sent_line,
                         int *status) {
    int response_due = sent_line != 0;
    if (!response_due && reading->blank_shows_kept) return show_kept(reader);
    if (reading->ends != 0 && !wait_for(port, &reading->waits, response_due)) {
        *status = 1;
        return 1;
    }
    ResponseOutcome outcome =
        receive_response(port, reader, reading->ends, sent_line);
    if (outcome == RESPONSE_FAILED) *status = 1;
    return outcome != RESPONSE_OUTPUT_FAILED;
}

// The close drops what still waits to go out, and a response's quiet time
// may end before a slow line has sent the last line: it is let out first,
// and where it cannot leave that is a failed send.
static int let_out_sent_text(PortHandle port) {
    if (port_drain(port) || run_interrupted()) return 1;
    report_port_error("Error sending to");
    return 0;
}

static int exchange_lines(PortHandle port, FILE *input,
                          const PortSettings *settings,
                          ResponseReader *reader) {
    char line[LINE_BUFFER_SIZE];
    int status = 0;
    ResponseReading reading;
    set_up_reading(&reading, input, settings);
    for (;;) {
        // What a device says while a terminal's user has not typed the next
        // line answers nothing, and must not hold that line back longer.
        if (reading.ends != 0 && reading.watched &&
            !wait_for(port, &reading.waits, 0))
            return 1;
        if (!read_next_line(port, input, reader, &status, line)) break;
        LineSend send;
        LineName name;
        line_send_start(&send, port, settings->commands);
        LineOutcome sent = send_input_line(&send, input, &status, line, &name);
        if (sent == LINE_CUT_SHORT) break;
        if (sent == LINE_SEND_FAILED) {
            if (run_interrupted()) return status;
            // A port that went away mid-line and is back (wait:): that
            // line is lost and reported, and the next one goes.
            if (!port_is_back()) return 1;
            skip_rest_of_line(input, &status, line);
            status = 1;
            continue;
        }
        // A blank line sent nothing and has no response to wait for.
        const char *sent_line = send.begun ? named_line(&name) : 0;
        if (!take_response(port, reader, &reading, sent_line, &status))
            return 1;
    }
    if (!let_out_sent_text(port)) return 1;
    return status;
}

int run_line_loop(PortHandle port, FILE *input, const PortSettings *settings) {
    ResponseReader reader;
    response_init(&reader);
    int status = exchange_lines(port, input, settings, &reader);
    // What came after the last response's end is printed, not lost.
    if (reader.kept_length != 0 && !show_kept(&reader)) return 1;
    return status;
}

// Reads that wait for nothing are only worth their cost where an end text
// can end a response early.
static int prepare_reads(const PortSettings *settings, PortHandle port) {
    if (settings->response_ends.count == 0) return 1;
    if (port_read_promptly(port, settings->rx_timeout_ms)) return 1;
    report_port_error("Error setting up");
    return 0;
}

int run_sercon(int argc, char **argv) {
    PortSettings settings;
    set_default_settings(&settings);
    settings.strict_numbers = numbers_read_strictly;
    set_up_streams();
    int status = 0;
    if (argc == 2 && answer_alone(argv[1], &status)) return status;
    print_banner();
    if (!parse_arguments(&settings, argc, argv, this_build)) {
        print_usage();
        report_refusal(&settings);
        return 1;
    }
    watch_for_interruption();
    PortHandle port = take_port(&settings);
    if (port == 0) {
        end_if_interrupted();
        return 1;
    }
    // At a terminal the line language may be off; the loop sends by it.
    settings.commands = line_language_on(&settings, stdin);
    announce_session(stdin, settings.commands);
    status = 1;
    if (prepare_reads(&settings, port))
        status =
            run_line_loop(port, line_source(&settings, port, stdin), &settings);
    give_back_port(&settings, port);
    if (!print_output("", 0, 1)) status = 1;
    end_if_interrupted();
    return status;
}
