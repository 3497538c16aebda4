// The reasons the reports give for a failure of the POSIX port layer: the
// system's text for errno, and where the layer knows more (a rate or a
// format the line would not take, RTS under the handshake, a BREAK the
// tty has none of, CTS off when a send ran out of time), that too, once,
// in the first report after it.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "port_network.h"
#include "posix_layer.h"

// A rate that the line could not be set to, and the errno it failed with,
// until report_error has named it.
struct RefusedRate {
    uint32_t rate;
    int reason;
};

static RefusedRate refused_rate;

// Set where an RTS change was refused because the handshake drives RTS,
// until report_error has said so.
static int rts_refused;
static const int RTS_REFUSED_ERRNO = EBUSY;

int refuse_rts(void) {
    rts_refused = 1;
    errno = RTS_REFUSED_ERRNO;
    return 0;
}

int refuse_rate(uint32_t rate, int reason) {
    refused_rate.rate = rate;
    refused_rate.reason = reason;
    errno = reason;
    return 0;
}

// The same for a data format ("7E1"), empty while none was refused.
struct RefusedFormat {
    char name[4];
    int reason;
};

static RefusedFormat refused_format;

int refuse_format(const LineSettings *line, int reason) {
    line_format_name(line, refused_format.name);
    refused_format.reason = reason;
    errno = reason;
    return 0;
}

// Set where a send ran out of time on a line with the CTS handshake
// while the port said that CTS was off, until report_error has said so.
static int cts_off_at_time_out;

void note_cts_off_at_time_out(int cts_off) { cts_off_at_time_out = cts_off; }

// A line change that failed, until report_error has named it, and the
// errno it failed with.
struct FailedChange {
    int failed;
    LineChange change;
    int reason;
};

static FailedChange failed_change;

int note_failed_change(LineChange change) {
    failed_change.failed = 1;
    failed_change.change = change;
    failed_change.reason = errno;
    return 0;
}

// "cannot lower DTR (Inappropriate ioctl for device)"; a driver that has
// no BREAK says so.
static void describe_failed_change(int code, char *reason, size_t size) {
    static const char *const changes[] = {
        "cannot raise DTR", "cannot lower DTR", "cannot raise RTS",
        "cannot lower RTS", "cannot send a BREAK"};
    int unsupported = code == EOPNOTSUPP || code == ENOTSUP;
    if (failed_change.change == LINE_BREAK && unsupported)
        snprintf(reason, size, "BREAK not supported by the port (%s)",
                 strerror(code));
    else
        snprintf(reason, size, "%s (%s)", changes[failed_change.change],
                 strerror(code));
}

void describe_port_failure(int code, char *reason, size_t size) {
    if (network_describe_failure(code, reason, size)) return;
    if (refused_rate.rate != 0 && refused_rate.reason == code)
        snprintf(reason, size, "speed %lu not supported (%s)",
                 (unsigned long)refused_rate.rate, strerror(code));
    else if (refused_format.name[0] != 0 && refused_format.reason == code)
        snprintf(reason, size, "format %s not supported (%s)",
                 refused_format.name, strerror(code));
    else if (cts_off_at_time_out && code == ETIMEDOUT)
        snprintf(reason, size,
                 "%s (CTS is off; flow:none if the line has no CTS)",
                 strerror(code));
    else if (rts_refused && code == RTS_REFUSED_ERRNO)
        snprintf(reason, size, "RTS is under flow control");
    else if (failed_change.failed && failed_change.reason == code)
        describe_failed_change(code, reason, size);
    else
        snprintf(reason, size, "%s", strerror(code));
    refused_rate.rate = 0;
    refused_format.name[0] = 0;
    cts_off_at_time_out = 0;
    rts_refused = 0;
    failed_change.failed = 0;
}
