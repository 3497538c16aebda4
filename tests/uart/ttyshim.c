/* LD_PRELOAD shim for QEMU's "-chardev serial" backend on a pseudo-terminal.
 * A pty has no modem lines, so QEMU's TIOCMGET on it fails and the guest's
 * 16550 would never see CTS, DSR or CD change.  This shim answers the
 * modem-line ioctls on that one tty from a file that the host test writes:
 *   UART_SHIM_TTY    the pty's path, as given to QEMU
 *   UART_SHIM_LINES  a file holding the TIOCM_* bits the device drives, as
 *                    a decimal number (rewritten in place by the test)
 * DTR and RTS that QEMU sets are kept and given back; everything else goes
 * to the real ioctl. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

static int (*real_ioctl)(int, unsigned long, ...);
static int driven_by_guest;  /* DTR and RTS as QEMU last set them */

static int is_shimmed_tty(int fd) {
    const char *path = getenv("UART_SHIM_TTY");
    struct stat wanted, got;
    if (path == NULL || stat(path, &wanted) != 0 || fstat(fd, &got) != 0)
        return 0;
    return S_ISCHR(got.st_mode) && got.st_rdev == wanted.st_rdev;
}

static int lines_from_host(void) {
    const char *path = getenv("UART_SHIM_LINES");
    char text[32] = {0};
    int fd = path ? open(path, O_RDONLY) : -1;
    if (fd < 0) return TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
    ssize_t got = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    if (got <= 0) return TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
    return (int)strtol(text, NULL, 10) & (TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG);
}

static int modem_lines(unsigned long request, int *bits) {
    const int guest = TIOCM_DTR | TIOCM_RTS;
    switch (request) {
    case TIOCMGET: *bits = driven_by_guest | lines_from_host(); return 0;
    case TIOCMSET: driven_by_guest = *bits & guest; return 0;
    case TIOCMBIS: driven_by_guest |= *bits & guest; return 0;
    default: driven_by_guest &= ~(*bits & guest); return 0;  /* TIOCMBIC */
    }
}

int ioctl(int fd, unsigned long request, ...) {
    va_list list;
    va_start(list, request);
    void *arg = va_arg(list, void *);
    va_end(list);
    if (real_ioctl == NULL)
        real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    int modem = request == TIOCMGET || request == TIOCMSET ||
                request == TIOCMBIS || request == TIOCMBIC;
    if (modem && is_shimmed_tty(fd)) return modem_lines(request, (int *)arg);
    return real_ioctl(fd, request, arg);
}
