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

void report_error(const char *message) {
    char room[REASON_SIZE];
    const char *reason = describe_last_failure(room, sizeof room);
    fprintf(stderr, "%s: %s\n", message, reason);
}

void report_port_error(const char *message) {
    char room[REASON_SIZE];
    const char *reason = describe_last_failure(room, sizeof room);
    fprintf(stderr, "%s %s: %s\n", message, reported_port_name, reason);
}

void report_stream_error(const char *message) {
    fprintf(stderr, "%s: %s\n", message, strerror(errno));
}
