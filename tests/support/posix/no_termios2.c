/* Preloaded into sercon (and into the POSIX port layer's unit tests): a
 * kernel without the calls that QEMU's user mode does not have.
 *
 * SERCON_TEST_MISSING=ENOSYS (or ENOTTY, EINVAL): TCGETS2, TCSETS2 (and
 * its W and F forms), TIOCGEXCL, TIOCSBRK and TIOCCBRK fail with that
 * reason, as QEMU's user mode answers them (ENOSYS), an older kernel
 * (ENOTTY) or a driver that does not know them (EINVAL).
 *
 * SERCON_TEST_CALL_LOG=<file>: each tcsendbreak() (the BREAK that the
 * kernel times) is noted there as "tcsendbreak <duration>". */
#define _GNU_SOURCE
#include <asm/termbits.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

typedef int (*IoctlCall)(int, unsigned long, ...);
typedef int (*BreakCall)(int, int);

static const unsigned long missing_calls[] = {
    TCGETS2, TCSETS2, TCSETSW2, TCSETSF2, TIOCGEXCL, TIOCSBRK, TIOCCBRK};

static int missing_reason(void) {
    static const struct {
        const char *name;
        int reason;
    } reasons[] = {{"ENOSYS", ENOSYS}, {"ENOTTY", ENOTTY}, {"EINVAL", EINVAL}};
    const char *name = getenv("SERCON_TEST_MISSING");
    for (size_t i = 0; name && i < sizeof reasons / sizeof reasons[0]; i++) {
        if (strcmp(name, reasons[i].name) == 0) return reasons[i].reason;
    }
    return 0;
}

static int is_missing(unsigned long request) {
    for (size_t i = 0; i < sizeof missing_calls / sizeof missing_calls[0]; i++) {
        if (missing_calls[i] == request) return 1;
    }
    return 0;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    int reason = missing_reason();
    if (reason != 0 && is_missing(request)) {
        errno = reason;
        return -1;
    }
    return ((IoctlCall)dlsym(RTLD_NEXT, "ioctl"))(fd, request, argument);
}

int tcsendbreak(int fd, int duration) {
    const char *log = getenv("SERCON_TEST_CALL_LOG");
    FILE *file = log ? fopen(log, "a") : 0;
    if (file) {
        fprintf(file, "tcsendbreak %d\n", duration);
        fclose(file);
    }
    return ((BreakCall)dlsym(RTLD_NEXT, "tcsendbreak"))(fd, duration);
}
