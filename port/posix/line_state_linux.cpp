// The line as the Linux kernel holds it: its own termios record, which
// carries the rates as numbers, so that any rate can be set and a port
// gets back a rate that termios cannot name.  The record comes from the
// kernel's own header, right on every architecture; it cannot stand
// beside the C library's <termios.h>, so this file includes neither that
// nor anything that does.  Where the kernel has no such record (QEMU's
// user mode answers TCGETS2 with ENOSYS), the classic termios form
// serves, with the rates it names.
#include <asm/termbits.h>
#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>

#include "line_state.h"

#ifndef TCGETS2
#error "the kernel's headers have no TCGETS2: build line_state_other.cpp"
#endif

static_assert(sizeof(struct termios2) <= sizeof(LineState::bytes),
              "LineState has no room for the kernel's termios2");

static int read_kernel_line(int fd, struct termios2 *line) {
    return ioctl(fd, TCGETS2, line) == 0;
}

static int write_kernel_line(int fd, const struct termios2 *line) {
    return ioctl(fd, TCSETS2, line) == 0;
}

static int read_kernel_state(int fd, LineState *state) {
    struct termios2 line;
    if (!read_kernel_line(fd, &line)) return 0;
    memcpy(state->bytes, &line, sizeof line);
    return 1;
}

static int write_kernel_state(int fd, const LineState *state) {
    struct termios2 line;
    memcpy(&line, state->bytes, sizeof line);
    return write_kernel_line(fd, &line);
}

static uint32_t kernel_state_rate(const LineState *state) {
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

static int set_kernel_rate(int fd, uint32_t rate) {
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

static const LineForm kernel_line_form = {
    read_kernel_state, write_kernel_state, kernel_state_rate, set_kernel_rate};

const LineForm *const line_forms[] = {&kernel_line_form, &termios_line_form};
const int line_form_count = sizeof line_forms / sizeof line_forms[0];
