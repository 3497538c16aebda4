// The reports on the standard error stream, each one line in the
// program's one format, "message: reason".  Only the reason for a port
// operation's failure differs between builds: each port layer gives its
// own (port_failure_reason).
#include "report.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "port.h"

enum { REASON_SIZE = 128 };

static const char *reported_port_name = "com";

static const char *line_end = "\n";

void set_report_line_end(const char *end) { line_end = end; }

const char *report_line_end(void) { return line_end; }

void name_port_in_reports(const char *name) { reported_port_name = name; }

void report_error(const char *message) {
    char room[REASON_SIZE];
    const char *reason = port_failure_reason(room, sizeof room);
    fprintf(stderr, "%s: %s%s", message, reason, line_end);
}

void report_port_error(const char *message) {
    char room[REASON_SIZE];
    const char *reason = port_failure_reason(room, sizeof room);
    fprintf(stderr, "%s %s: %s%s", message, reported_port_name, reason,
            line_end);
}

void report_stream_error(const char *message) {
    fprintf(stderr, "%s: %s%s", message, strerror(errno), line_end);
}

// ` (to "the line")`, where a response was due.
static void name_sent_line(const char *sent_line) {
    if (sent_line == 0) return;
    fputs(" (to \"", stderr);
    fputs(sent_line, stderr);
    fputs("\")", stderr);
}

// Written by length: the line is as the device sent it.
void report_device_error(const char *line, size_t length,
                         const char *sent_line) {
    fputs("Error from device: ", stderr);
    fwrite(line, 1, length, stderr);
    name_sent_line(sent_line);
    fputs(line_end, stderr);
}

void report_no_response(const char *sent_line) {
    fputs("Error reading from ", stderr);
    fputs(reported_port_name, stderr);
    fputs(": no answer to \"", stderr);
    fputs(sent_line, stderr);
    fputs("\"", stderr);
    fputs(line_end, stderr);
}

void report_text_never_came(const char *text) {
    fprintf(stderr, "Error reading from %s: \"%s\" never came%s",
            reported_port_name, text, line_end);
}

void report_upload_error(const char *file_name, const char *what) {
    fprintf(stderr, "Error uploading %s: %s%s", file_name, what, line_end);
}

void report_argument_error(const char *argument, const char *why,
                           const char *hint) {
    if (hint != 0)
        fprintf(stderr, "Error in argument \"%s\": %s (%s)\n", argument, why,
                hint);
    else
        fprintf(stderr, "Error in argument \"%s\": %s\n", argument, why);
}
