// The kernel's own termios record cannot stand beside <termios.h>, so the
// probes live apart from the tests.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "kernel_calls.h"

bool kernel_has_termios2(int fd) {
    struct termios2 line;
    return ioctl(fd, TCGETS2, &line) == 0;  // -1 on failure
}

bool kernel_has_exclusive_query(int fd) {
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0;  // -1 on failure
}

// Ending a BREAK that never began changes nothing.
bool kernel_has_break_toggle(int fd) {
    return ioctl(fd, TIOCCBRK) == 0;  // -1 on failure
}
