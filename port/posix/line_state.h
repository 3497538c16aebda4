// The line as the kernel holds it, whole: what a port's own settings are
// saved as and written back from, and the one way to a rate that termios
// has no name for.  Which file provides it is the build's choice (Linux:
// line_state_linux.cpp; other systems: line_state_termios.cpp), and this
// header stands apart from <termios.h>, since Linux's own record cannot
// live beside it.
#ifndef SERCON_LINE_STATE_H
#define SERCON_LINE_STATE_H

#include <stdint.h>

// Room for the kernel's record on every architecture; its file checks.
struct LineState {
    alignas(8) unsigned char bytes[128];
};

int read_line_state(int fd, LineState *line);
int write_line_state(int fd, const LineState *line);

// The rate the line runs at, in bit/s; 0 where the system does not say.
uint32_t line_state_rate(const LineState *line);

// Returns -1 with errno where the system refused the call or has no way
// to give a rate as a number, 0 where the kernel driver took the rate but
// set another, 1 when the line runs at `rate`.
int set_rate_as_number(int fd, uint32_t rate);

#endif
