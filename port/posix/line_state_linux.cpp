// The line as the Linux kernel holds it: its own termios record, which
// carries the rates as numbers, so that any rate can be set and a port
// gets back a rate that termios cannot name.  The record comes from the
// kernel's own header, right on every architecture; it cannot stand
// beside the C library's <termios.h>, so this file includes neither that
// nor anything that does.
#include <asm/termbits.h>
#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>

#include "line_state.h"

#ifndef TCGETS2
#error "the kernel's headers have no TCGETS2: build line_state_termios.cpp"
#endif

static_assert(sizeof(struct termios2) <= sizeof(LineState),
              "LineState has no room for the kernel's termios2");

static int read_kernel_line(int fd, struct termios2 *line) {
    return ioctl(fd, TCGETS2, line) == 0;  // -1 on failure
}

static int write_kernel_line(int fd, const struct termios2 *line) {
    return ioctl(fd, TCSETS2, line) == 0;  // -1 on failure
}

int read_line_state(int fd, LineState *state) {
    struct termios2 line;
    if (!read_kernel_line(fd, &line)) return 0;
    memcpy(state->bytes, &line, sizeof line);
    return 1;
}

int write_line_state(int fd, const LineState *state) {
    struct termios2 line;
    memcpy(&line, state->bytes, sizeof line);
    return write_kernel_line(fd, &line);
}

uint32_t line_state_rate(const LineState *state) {
    struct termios2 line;
    memcpy(&line, state->bytes, sizeof line);
    return line.c_ospeed;
}

// A kernel driver may round a rate to what its clock can divide; more
// than 2 % off is a rate the line does not run at.
static int rate_is_close(speed_t got, uint32_t wanted) {
    uint32_t off = got > wanted ? got - wanted : wanted - got;
    return off <= wanted / 50;
}

int set_rate_as_number(int fd, uint32_t rate) {
    struct termios2 line;
    if (!read_kernel_line(fd, &line)) return -1;
    line.c_cflag &= ~(tcflag_t)(CBAUD | CIBAUD);
    line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    line.c_ispeed = rate;
    line.c_ospeed = rate;
    if (!write_kernel_line(fd, &line)) return -1;
    if (!read_kernel_line(fd, &line)) return -1;
    return rate_is_close(line.c_ospeed, rate);
}
