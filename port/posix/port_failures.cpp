// The reasons the reports give for a failure of the POSIX port layer: the
// system's text for errno, and where the layer knows more (a rate or a
// format the line would not take, RTS under the handshake, a line change
// the tty refused, CTS off when a send ran out of time, what a network
// port's server or name would not do, a tty whose group the user is not
// in), that, once, in the first report after it.
//
// The layer keeps one record of the failure it last described, set where
// the failure happens, with the errno it failed with: while errno still
// is that code the record describes it, and after any other failure
// errno's own text does.
#include <errno.h>
#include <grp.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix_layer.h"

PortFailure port_failure;

int note_failure(int code, const char *format, ...) {
    va_list values;
    va_start(values, format);
    vsnprintf(port_failure.text, sizeof port_failure.text, format, values);
    va_end(values);
    port_failure.code = code;
    errno = code;
    return 0;
}

int refuse_rts(void) {
    return note_failure(EBUSY, "RTS is under flow control");
}

int refuse_rate(uint32_t rate, int reason) {
    return note_failure(reason, "speed %lu not supported (%s)",
                        (unsigned long)rate, strerror(reason));
}

int refuse_format(const LineSettings *line, int reason) {
    char name[4];
    line_format_name(line, name);
    return note_failure(reason, "format %s not supported (%s)", name,
                        strerror(reason));
}

// Where CTS was on (or the port could not tell), the time-out is the
// plain one.
void note_cts_off_at_time_out(int cts_off) {
    if (!cts_off) {
        port_failure.code = 0;
        return;
    }
    note_failure(ETIMEDOUT, "%s (CTS is off; flow:none if the line has no CTS)",
                 strerror(ETIMEDOUT));
}

// "cannot lower DTR (Inappropriate ioctl for device)"; a driver that has
// no BREAK says so.
int note_failed_change(LineChange change) {
    static const char *const changes[] = {
        "cannot raise DTR", "cannot lower DTR", "cannot raise RTS",
        "cannot lower RTS", "cannot send a BREAK"};
    int code = errno;
    int unsupported = code == EOPNOTSUPP || code == ENOTSUP;
    if (change == LINE_BREAK && unsupported)
        return note_failure(code, "BREAK not supported by the port (%s)",
                            strerror(code));
    return note_failure(code, "%s (%s)", changes[change], strerror(code));
}

// The group of the tty at `path` where it is one that serial ports are
// given to and the user is not in it (no supplementary group, nor the
// effective one, is it); 0 otherwise.
static const char *serial_group_missing(const char *path) {
    struct stat device;
    if (stat(path, &device) != 0) return 0;  // 0 on success
    struct group *owner = getgrgid(device.st_gid);
    if (owner == 0 || (strcmp(owner->gr_name, "dialout") != 0 &&
                       strcmp(owner->gr_name, "uucp") != 0))
        return 0;
    if (getegid() == device.st_gid) return 0;
    gid_t groups[256];
    int count = getgroups(256, groups);  // -1 on failure
    for (int i = 0; i < count; i++)
        if (groups[i] == device.st_gid) return 0;
    return owner->gr_name;
}

// A port the user may not open for want of its group says which group.
void note_open_failure(const char *path) {
    if (errno != EACCES) return;
    const char *group = serial_group_missing(path);
    if (group == 0) {
        errno = EACCES;
        return;
    }
    note_failure(EACCES, "%s (add yourself to the %s group)",
                 strerror(EACCES), group);
}

void describe_port_failure(int code, char *reason, size_t size) {
    if (port_failure.code != 0 && port_failure.code == code)
        snprintf(reason, size, "%s", port_failure.text);
    else
        snprintf(reason, size, "%s", strerror(code));
    port_failure.code = 0;
}

const char *port_failure_reason(char *room, size_t size) {
    describe_port_failure(errno, room, size);
    return room;
}
