// The line as termios has it, which every POSIX system has: only the
// rates that termios names can be set or read back.  Linux's own record
// goes before it where the kernel has one (line_state_linux.cpp).
#include <errno.h>
#include <string.h>
#include <termios.h>

#include "line_state.h"
#include "posix_layer.h"

static_assert(sizeof(struct termios) <= sizeof(LineState::bytes),
              "LineState has no room for termios");

static int read_termios_state(int fd, LineState *state) {
    struct termios line;
    if (tcgetattr(fd, &line) != 0) return 0;  // 0 on success
    memcpy(state->bytes, &line, sizeof line);
    return 1;
}

static int write_termios_state(int fd, const LineState *state) {
    struct termios line;
    memcpy(&line, state->bytes, sizeof line);
    return tcsetattr(fd, TCSANOW, &line) == 0;  // 0 on success
}

static uint32_t termios_state_rate(const LineState *state) {
    struct termios line;
    memcpy(&line, state->bytes, sizeof line);
    return rate_named(cfgetospeed(&line));
}

static int set_no_rate_as_number(int, uint32_t) {
    errno = EINVAL;
    return -1;
}

const LineForm termios_line_form = {read_termios_state, write_termios_state,
                                    termios_state_rate, set_no_rate_as_number};

// What a duration other than 0 means is the system's choice; the C
// library of Linux takes it in milliseconds (TCSBRKP, rounded up to
// tenths of a second).
int send_timed_break(int fd, uint32_t ms) {
    return tcsendbreak(fd, (int)ms) == 0;  // 0 on success
}
