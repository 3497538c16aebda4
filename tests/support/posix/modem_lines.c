/* Preloaded into ser2net by the network-port tests: a pseudo-terminal has
 * no modem lines and keeps 8 bits without parity whatever it is told, so
 * this shim gives the one tty named in MODEM_LINES_TTY the lines a UART
 * has and writes what the server sets to the file MODEM_LINES_LOG, a line
 * each, in order, after the time it came:
 *   dtr 1 / dtr 0, rts 1 / rts 0       a line raised or lowered
 *   line 9600 8 N 1 none               speed, data bits, parity, stop
 *                                      bits and flow control, where a
 *                                      TCSETS* call changes them
 *   flush 0 / 1 / 2                    TCFLSH: input, output, both
 *   break 1 / break 0
 *   data 41540d                        bytes written to the tty, in hex
 * CTS, DSR and CD read as on.
 * With MODEM_LINES_NET_LAG set (milliseconds), each read from a socket
 * waits that long first: a server slower than its client, which gets in
 * one read what the client sent in a row. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <asm/termbits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

typedef int (*IoctlCall)(int, unsigned long, ...);
typedef ssize_t (*WriteCall)(int, const void *, size_t);

static ssize_t real_write(int fd, const void *bytes, size_t count) {
    WriteCall next = (WriteCall)dlsym(RTLD_NEXT, "write");
    return next(fd, bytes, count);
}

static int lines;
static char last_line[64];

static void note_line(const struct termios2 *line);

static int is_shimmed_tty(int fd) {
    const char *path = getenv("MODEM_LINES_TTY");
    struct stat wanted, got;
    if (path == NULL || stat(path, &wanted) != 0 || fstat(fd, &got) != 0)
        return 0;
    return S_ISCHR(got.st_mode) && got.st_rdev == wanted.st_rdev;
}

// Each line begins with the time on the monotonic clock, in seconds, so
// that the test can place it among the bytes the device got.
static void note(const char *text) {
    const char *path = getenv("MODEM_LINES_LOG");
    int fd = path ? open(path, O_WRONLY | O_APPEND | O_CREAT, 0644) : -1;
    if (fd < 0) return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[96];
    snprintf(line, sizeof line, "%ld.%06ld %s", (long)now.tv_sec,
             now.tv_nsec / 1000, text);
    if (real_write(fd, line, strlen(line)) < 0) {
    }
    close(fd);
}

static void set_lines(int now) {
    static const struct { int bit; const char *name; } named[] = {
        {TIOCM_DTR, "dtr"}, {TIOCM_RTS, "rts"}};
    for (size_t i = 0; i < sizeof named / sizeof named[0]; i++) {
        if ((now ^ lines) & named[i].bit) {
            char text[16];
            snprintf(text, sizeof text, "%s %d\n", named[i].name,
                     (now & named[i].bit) != 0);
            note(text);
        }
    }
    lines = now;
}

static int modem_lines(unsigned long request, void *argument) {
    int *bits = argument;
    int driven = TIOCM_DTR | TIOCM_RTS;
    switch (request) {
    case TIOCMGET: *bits = lines | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR; return 0;
    case TIOCMSET: set_lines(*bits & driven); return 0;
    case TIOCMBIS: set_lines(lines | (*bits & driven)); return 0;
    case TIOCMBIC: set_lines(lines & ~(*bits & driven)); return 0;
    case TIOCSBRK: note("break 1\n"); return 0;
    case TIOCCBRK: note("break 0\n"); return 0;
    }
    return -1;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    IoctlCall next = (IoctlCall)dlsym(RTLD_NEXT, "ioctl");
    int ours = request == TIOCMGET || request == TIOCMSET ||
               request == TIOCMBIS || request == TIOCMBIC ||
               request == TIOCSBRK || request == TIOCCBRK;
    if (ours && is_shimmed_tty(fd)) return modem_lines(request, argument);
    int result = next(fd, request, argument);
    if (result == 0 && is_shimmed_tty(fd)) {
        if (request == TCSETS2 || request == TCSETSW2 || request == TCSETSF2)
            note_line(argument);
        if (request == TCFLSH) {
            char text[16];
            snprintf(text, sizeof text, "flush %ld\n", (long)argument);
            note(text);
        }
    }
    return result;
}

static int data_bits(tcflag_t flags) {
    switch (flags & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    }
    return 8;
}

static char parity(tcflag_t flags) {
    if (!(flags & PARENB)) return 'N';
    if (flags & CMSPAR) return flags & PARODD ? 'M' : 'S';
    return flags & PARODD ? 'O' : 'E';
}

static const char *flow(const struct termios2 *line) {
    if (line->c_cflag & CRTSCTS) return "rtscts";
    if (line->c_iflag & (IXON | IXOFF)) return "xonxoff";
    return "none";
}

static const struct { unsigned code, rate; } rates[] = {
    {B300, 300},       {B1200, 1200},     {B2400, 2400},   {B4800, 4800},
    {B9600, 9600},     {B19200, 19200},   {B38400, 38400}, {B57600, 57600},
    {B115200, 115200}, {B230400, 230400}};

static unsigned rate_of(const struct termios2 *line) {
    unsigned code = line->c_cflag & CBAUD;
    if (code == BOTHER) return line->c_ospeed;
    for (size_t i = 0; i < sizeof rates / sizeof rates[0]; i++)
        if (rates[i].code == code) return rates[i].rate;
    return 0;
}

static void note_line(const struct termios2 *line) {
    char text[64];
    snprintf(text, sizeof text, "line %u %d %c %d %s\n", rate_of(line),
             data_bits(line->c_cflag), parity(line->c_cflag),
             line->c_cflag & CSTOPB ? 2 : 1, flow(line));
    if (strcmp(text, last_line) != 0) note(text);
    snprintf(last_line, sizeof last_line, "%s", text);
}


/* The data in the same log, so that its order with the line changes is
 * the order the server made them in.  ser2net writes with writev(). */
static void note_data(const unsigned char *bytes, size_t count) {
    char text[2 * 64 + 8] = "data ";
    size_t shown = count < 64 ? count : 64;
    for (size_t i = 0; i < shown; i++)
        snprintf(text + 5 + 2 * i, 3, "%02x", bytes[i]);
    strcat(text, "\n");
    note(text);
}

ssize_t write(int fd, const void *bytes, size_t count) {
    ssize_t put = real_write(fd, bytes, count);
    if (put > 0 && is_shimmed_tty(fd)) note_data(bytes, (size_t)put);
    return put;
}

ssize_t writev(int fd, const struct iovec *pieces, int count) {
    typedef ssize_t (*WritevCall)(int, const struct iovec *, int);
    WritevCall next = (WritevCall)dlsym(RTLD_NEXT, "writev");
    ssize_t put = next(fd, pieces, count);
    if (put <= 0 || !is_shimmed_tty(fd)) return put;
    size_t left = (size_t)put;
    for (int i = 0; i < count && left > 0; i++) {
        size_t length = pieces[i].iov_len < left ? pieces[i].iov_len : left;
        note_data(pieces[i].iov_base, length);
        left -= length;
    }
    return put;
}

ssize_t read(int fd, void *buffer, size_t room) {
    typedef ssize_t (*ReadCall)(int, void *, size_t);
    ReadCall next = (ReadCall)dlsym(RTLD_NEXT, "read");
    const char *lag = getenv("MODEM_LINES_NET_LAG");
    struct stat got;
    if (lag != NULL && fstat(fd, &got) == 0 && S_ISSOCK(got.st_mode))
        usleep((useconds_t)atoi(lag) * 1000);
    return next(fd, buffer, room);
}
