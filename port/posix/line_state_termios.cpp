// The line as termios has it, on systems without Linux's own record: only
// the rates that termios names can be set or read back.
#include <errno.h>
#include <string.h>
#include <termios.h>

#include "line_state.h"
#include "posix_layer.h"

static_assert(sizeof(struct termios) <= sizeof(LineState),
              "LineState has no room for termios");

int read_line_state(int fd, LineState *state) {
    struct termios line;
    if (tcgetattr(fd, &line) != 0) return 0;  // 0 on success
    memcpy(state->bytes, &line, sizeof line);
    return 1;
}

int write_line_state(int fd, const LineState *state) {
    struct termios line;
    memcpy(&line, state->bytes, sizeof line);
    return tcsetattr(fd, TCSANOW, &line) == 0;  // 0 on success
}

uint32_t line_state_rate(const LineState *state) {
    struct termios line;
    memcpy(&line, state->bytes, sizeof line);
    return rate_named(cfgetospeed(&line));
}

int set_rate_as_number(int, uint32_t) {
    errno = EINVAL;
    return -1;
}
