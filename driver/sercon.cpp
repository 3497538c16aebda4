#include "sercon.h"

#include <string.h>

#include "output.h"
#include "platform.h"
#include "report.h"
#include "settings.h"
#include "upload.h"
#include "white_space.h"

// One read of the input into `line`: up to LINE_READ_MAX bytes, ending
// after a line feed.  Zero at the end of the input and where the read
// failed, which is reported.
static int read_piece(FILE *input, int *status, char *line) {
    if (fgets(line, LINE_READ_MAX + 1, input) != 0) return 1;
    if (ferror(input) && !port_interrupted()) {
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
    if (port_interrupted()) return 0;
    if (!wait_for_line(port, input, reader, status)) return 0;
    // A signal that came while the device was being watched.
    if (port_interrupted()) return 0;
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
        if (port_interrupted()) return LINE_CUT_SHORT;
        if (!read_piece(input, status, line)) {
            if (ferror(input) || port_interrupted()) return LINE_CUT_SHORT;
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
    if (outcome != LINE_SEND_FAILED || port_interrupted()) return outcome;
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

// ---- uploads ----

// An upload request ("upload:" text, then "ymodem FILE COMMAND") in
// `line`, with the mark taken off; 0 for any other line.
static char *upload_request_in(const PortSettings *settings, char *line) {
    const char *mark = settings->upload_mark;
    if (mark == 0) return 0;
    size_t length = strlen(mark);
    int marked = strlen(line) >= length && memcmp(line, mark, length) == 0;
    return marked ? line + length : 0;
}

// How long a receiver's answer or an awaited text is waited for:
// "rx-timeout:" where it is given, otherwise the long wait of an answer
// with end texts (a receiver's usual 10 s).
static Millis long_wait(const PortSettings *settings) {
    return settings->rx_timeout_given ? settings->rx_timeout_ms
                                      : (Millis)RESPONSE_END_RX_TIMEOUT_MS;
}

// After reads with a wait of their own, the reads of an answer: with its
// wait, handing over bytes as they come.
static int put_answer_waits_back(PortHandle port, ResponseReading *reading) {
    reading->waits.in_force_ms = reading->waits.response_ms;
    if (port_read_promptly(port, reading->waits.response_ms)) return 1;
    report_port_error("Error setting up");
    return 0;
}

// Uploads as the line asks and reads the answer after it, named by the
// line; zero where the run is to end (a failed upload ends it as a failed
// send does, status 1).
static int upload_by_line(PortHandle port, ResponseReader *reader,
                          ResponseReading *reading,
                          const PortSettings *settings, char *line,
                          char *request_text, int *status) {
    LineName name;
    name_line(&name, line);
    UploadRequest request;
    request.answer_wait_ms = upload_answer_wait(settings);
    if (!read_upload_request(request_text, &request)) {
        report_upload_error(named_line(&name),
                            "not xmodem, xmodem-128, ymodem or ymodem-128 "
                            "and a file");
        *status = 1;
        return 0;
    }
    int done = upload_file(port, reader, reading->ends, &request, 0);
    if (!put_answer_waits_back(port, reading)) done = 0;
    if (!done) {
        *status = 1;
        response_finish(reader);
        return 0;
    }
    ResponseOutcome outcome = receive_rest(port, reader, named_line(&name));
    if (outcome == RESPONSE_FAILED) *status = 1;
    return outcome != RESPONSE_OUTPUT_FAILED;
}

// ---- the first line's wait ----

// Before the first line, where "await:" asks: the text waited for (a boot
// loader's offer to stop), then "reply:" sent without a CR and its answer
// read, so that the script's first line meets the prompt.  Zero where the
// run is to end: the text never came, or the reply could not be sent.
static int await_first_text(PortHandle port, ResponseReader *reader,
                            ResponseReading *reading,
                            const PortSettings *settings, int *status) {
    if (settings->await_text == 0) return 1;
    ResponseEnds awaited = {};
    add_response_end(&awaited, PROMPT, settings->await_text);
    Millis wait = long_wait(settings);
    if (!port_read_promptly(port, wait)) {
        report_port_error("Error setting up");
        *status = 1;
        return 0;
    }
    ResponseOutcome outcome = receive_response(port, reader, &awaited, 0);
    if (outcome == RESPONSE_COMPLETE && reader->ended_by == 0) {
        if (!port_interrupted()) report_text_never_came(settings->await_text);
        outcome = RESPONSE_FAILED;
    }
    if (outcome == RESPONSE_COMPLETE &&
        !put_answer_waits_back(port, reading))
        outcome = RESPONSE_FAILED;
    if (outcome != RESPONSE_COMPLETE) {
        *status = 1;
        return 0;
    }
    const char *reply = settings->reply_text;
    if (reply == 0) return 1;
    if (!port_write_text(port, reply)) {
        if (!port_interrupted()) report_port_error("Error sending to");
        *status = 1;
        return 0;
    }
    LineName name;
    name_line(&name, reply);
    return take_response(port, reader, reading, named_line(&name), status);
}

// The close drops what still waits to go out, and a response's quiet time
// may end before a slow line has sent the last line: it is let out first,
// and where it cannot leave that is a failed send.
static int let_out_sent_text(PortHandle port) {
    if (port_drain(port) || port_interrupted()) return 1;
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
    if (!await_first_text(port, reader, &reading, settings, &status))
        return 1;
    for (;;) {
        // What a device says while a terminal's user has not typed the next
        // line answers nothing, and must not hold that line back longer.
        if (reading.ends != 0 && reading.watched &&
            !wait_for(port, &reading.waits, 0))
            return 1;
        if (!read_next_line(port, input, reader, &status, line)) break;
        char *upload = upload_request_in(settings, line);
        if (upload != 0) {
            if (upload_by_line(port, reader, &reading, settings, line, upload,
                               &status))
                continue;
            return 1;
        }
        LineSend send;
        LineName name;
        line_send_start(&send, port, settings->commands);
        send.line_end = settings->line_end;
        LineOutcome sent = send_input_line(&send, input, &status, line, &name);
        if (sent == LINE_CUT_SHORT) break;
        if (sent == LINE_SEND_FAILED) {
            if (port_interrupted()) return status;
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
    reader.raw = settings->raw_output;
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
    // The line language may be off by the build's default; the loop sends
    // by it.
    settings.commands = line_language(&settings, stdin);
    status = 1;
    if (!run_console(port, &settings, stdin, &status)) {
        announce_session(stdin, settings.commands);
        if (prepare_reads(&settings, port))
            status = run_line_loop(port, line_source(&settings, port, stdin),
                                   &settings);
    }
    give_back_port(&settings, port);
    if (!print_output("", 0, 1)) status = 1;
    end_if_interrupted();
    return status;
}
