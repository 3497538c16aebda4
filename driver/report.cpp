// The reports on the standard error stream, each one line in the
// program's one format, "message: reason".  Only the reason for a port
// operation's failure differs between builds (describe_last_failure).
#include "report.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform.h"

enum { REASON_SIZE = 128 };

static const char *reported_port_name = "com";

void name_port_in_reports(const char *name) { reported_port_name = name; }

const char *port_name_in_reports(void) { return reported_port_name; }

// The shared code words its reports about the port for "com"; a port
// named by its path is named by that path there instead.
static const char PORT_WORD[] = " com";

void report_error(const char *message) {
    char room[REASON_SIZE];
    const char *reason = describe_last_failure(room, sizeof room);
    size_t length = strlen(message);
    size_t word = sizeof PORT_WORD - 1;
    if (length >= word && strcmp(message + length - word, PORT_WORD) == 0) {
        fwrite(message, 1, length - word, stderr);
        fprintf(stderr, " %s: %s\n", port_name_in_reports(), reason);
    } else {
        fprintf(stderr, "%s: %s\n", message, reason);
    }
}

void report_stream_error(const char *message) {
    fprintf(stderr, "%s: %s\n", message, strerror(errno));
}
