// The line as the kernel holds it, whole: what a port's own settings are
// saved as and written back from, the one way to a rate that termios has
// no name for, and a BREAK that the kernel times.  A system may hold a
// line in more than one form (Linux: its own record with the rates as
// numbers, line_state_linux.cpp, and the classic termios one,
// line_state_termios.cpp); each call takes the best form that the kernel
// (or the emulator it runs under: QEMU's user mode has no termios2)
// answers.  Which forms there are is the build's choice; this header
// stands apart from <termios.h>, since Linux's own record cannot live
// beside it.
#ifndef SERCON_LINE_STATE_H
#define SERCON_LINE_STATE_H

#include <stdint.h>

// Room for the kernel's record on every architecture; its file checks.
// `form` says which of line_forms the bytes are in.
struct LineState {
    alignas(8) unsigned char bytes[128];
    int form;
};

int read_line_state(int fd, LineState *line);
int write_line_state(int fd, const LineState *line);

// The rate the line runs at, in bit/s; 0 where the system does not say.
uint32_t line_state_rate(const LineState *line);

// Returns -1 with errno where the system refused the call or has no way
// to give a rate as a number, 0 where the kernel driver took the rate but
// set another, 1 when the line runs at `rate`.
int set_rate_as_number(int fd, uint32_t rate);

// A BREAK of about `ms`, begun and ended by the kernel in one call, for a
// kernel that has no call to begin and end one (TIOCSBRK, TIOCCBRK).
int send_timed_break(int fd, uint32_t ms);

// Whether a failure's reason says that the kernel has no such call
// (ENOSYS, ENOTTY or EINVAL), so that an older way is worth trying.
int call_is_missing(int reason);

// One form of the line: its record and the calls on it, each as above.
struct LineForm {
    int (*read)(int fd, LineState *line);
    int (*write)(int fd, const LineState *line);
    uint32_t (*rate)(const LineState *line);
    int (*set_rate_as_number)(int fd, uint32_t rate);
};

// The system's forms, best first, ending in the classic termios one
// (line_state_linux.cpp, or line_state_other.cpp on other systems).
extern const LineForm *const line_forms[];
extern const int line_form_count;

// line_state_termios.cpp: the line as termios has it, which every POSIX
// system has; it names its rates, and sets none as a number.
extern const LineForm termios_line_form;

#endif
