/* Preloaded into sercon by the end-to-end tests: a serial driver with the
 * faults that a pseudo-terminal cannot show.
 *
 * SERCON_TEST_RATE=<rate> with SERCON_TEST_RATE_MODE=refuse: the kernel
 * call that sets that rate fails with EINVAL; with "round", the driver
 * takes it but sets 9600 instead, as a UART whose clock cannot divide
 * down to the rate would.
 *
 * SERCON_TEST_DRAIN=stall: tcdrain() waits until a signal cuts it short,
 * as a USB adapter's driver does while CTS holds back what its own buffer
 * still holds.
 *
 * SERCON_TEST_FORMAT=no-two-stop-bits: tcsetattr() refuses a line with
 * two stop bits (EINVAL), as a driver without them would. */
#define _GNU_SOURCE
#include <asm/termbits.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

typedef int (*IoctlCall)(int, unsigned long, ...);
typedef int (*DrainCall)(int);
typedef int (*SetAttributesCall)(int, int, const void *);

/* glibc's struct termios begins as the kernel's does: the flags first. */
struct TermiosFlags {
    unsigned int c_iflag, c_oflag, c_cflag, c_lflag;
};

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    IoctlCall next = (IoctlCall)dlsym(RTLD_NEXT, "ioctl");
    const char *rate = getenv("SERCON_TEST_RATE");
    const char *mode = getenv("SERCON_TEST_RATE_MODE");
    if (request == TCSETS2 && rate && mode) {
        struct termios2 *line = (struct termios2 *)argument;
        if (line->c_ospeed == (speed_t)strtoul(rate, 0, 10)) {
            if (strcmp(mode, "refuse") == 0) {
                errno = EINVAL;
                return -1;
            }
            line->c_ospeed = line->c_ispeed = 9600;
        }
    }
    return next(fd, request, argument);
}

int tcdrain(int fd) {
    const char *drain = getenv("SERCON_TEST_DRAIN");
    if (drain && strcmp(drain, "stall") == 0) {
        pause();
        errno = EINTR;
        return -1;
    }
    return ((DrainCall)dlsym(RTLD_NEXT, "tcdrain"))(fd);
}

int tcsetattr(int fd, int when, const void *line) {
    const char *format = getenv("SERCON_TEST_FORMAT");
    const struct TermiosFlags *flags = (const struct TermiosFlags *)line;
    if (format && strcmp(format, "no-two-stop-bits") == 0 &&
        (flags->c_cflag & CSTOPB)) {
        errno = EINVAL;
        return -1;
    }
    return ((SetAttributesCall)dlsym(RTLD_NEXT, "tcsetattr"))(fd, when, line);
}
