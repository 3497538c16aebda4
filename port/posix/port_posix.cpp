// The POSIX build's port layer: the port operations on a termios tty.
//
// The time-outs keep the meaning they have in the Windows build: a read
// returns when its count has arrived or when rx ms have passed since it
// began, with what has arrived; a write of n bytes gives up after
// tx x (n + 1) ms; 0 means no time-out.  The descriptor stays non-blocking
// and every wait is a poll(), so the kernel wakes us and nothing spins.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "port.h"

namespace {

// The one port of a run.
struct PosixPort {
    int fd;
    Millis rx_timeout_ms;
    Millis tx_timeout_ms;
    // A failure that ended a read after it had gathered bytes: those bytes
    // are delivered first, and the next read reports this errno.
    int deferred_error;
    // An inherited descriptor's own settings, written back at the end.
    struct termios saved_termios;
    int termios_saved;
    int saved_status_flags;
    int status_flags_saved;
};

PosixPort port_state;

struct SpeedName {
    uint32_t rate;
    speed_t code;
};

const SpeedName speed_names[] = {
    {50, B50},           {75, B75},           {110, B110},
    {134, B134},         {150, B150},         {200, B200},
    {300, B300},         {600, B600},         {1200, B1200},
    {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
#endif
};

// A deadline on the monotonic clock, in milliseconds; -1 is none.
typedef long long Deadline;

long long now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

Deadline deadline_after(long long ms) { return now_ms() + ms; }

// What poll() should wait: -1 for ever, 0 when the deadline has passed.
int ms_left(Deadline deadline) {
    if (deadline < 0) return -1;
    long long left = deadline - now_ms();
    if (left <= 0) return 0;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : (int)left;
}

// Waits until the descriptor is ready for `events` or the deadline has
// passed.  Returns -1 on failure (errno set), 0 when the time is up, 1
// when the descriptor is ready, hung up or in error (the next read or
// write then says which).
int wait_ready(int fd, short events, Deadline deadline) {
    for (;;) {
        int wait = ms_left(deadline);
        if (wait == 0) return 0;
        struct pollfd ready = {fd, events, 0};
        int result = poll(&ready, 1, wait);  // -1 with errno on failure
        if (result > 0) return 1;
        if (result < 0 && errno != EINTR) return -1;
    }
}

int find_speed(uint32_t rate, speed_t *code) {
    for (const SpeedName &name : speed_names) {
        if (name.rate == rate) {
            *code = name.code;
            return 1;
        }
    }
    errno = EINVAL;  // a rate that termios cannot name
    return 0;
}

// Raw 8N1 with RTS/CTS handshake.  XON/XOFF goes off as well: a Linux tty
// comes with IXON set, and a device's 0x13 must not stop our output.
// CLOCAL, so that a device without a carrier line is no hang-up.
void make_raw(struct termios *line) {
    cfmakeraw(line);
    line->c_iflag &= ~(tcflag_t)(IXON | IXOFF | IXANY);
    line->c_cflag &= ~(tcflag_t)(CSIZE | PARENB | CSTOPB);
    line->c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
    // Reads never block (O_NONBLOCK); VMIN 1 makes an empty tty say EAGAIN
    // rather than 0, which is kept for a hang-up.
    line->c_cc[VMIN] = 1;
    line->c_cc[VTIME] = 0;
}

int apply_line_settings(int fd, uint32_t baud) {
    struct termios line;
    if (tcgetattr(fd, &line) != 0) return 0;  // 0 on success
    make_raw(&line);
    if (baud != 0) {
        speed_t code;
        if (!find_speed(baud, &code)) return 0;
        cfsetispeed(&line, code);
        cfsetospeed(&line, code);
    }
    return tcsetattr(fd, TCSANOW, &line) == 0;  // 0 on success
}

int make_non_blocking(int fd) {
    int flags = fcntl(fd, F_GETFL);  // -1 on failure
    if (flags < 0) return 0;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int set_modem_lines(int fd, int lines, int on) {
    return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines) == 0;  // -1 on failure
}

// DTR and RTS on at set-up, where the tty has modem lines at all: a
// pseudo-terminal has none, and is still a good port.
void raise_modem_lines(int fd) {
    int kept = errno;
    set_modem_lines(fd, TIOCM_DTR | TIOCM_RTS, 1);
    errno = kept;
}

// Descriptors 0-2 are the script, the answers and the reports; a port
// that lands on one of them (when the caller had closed it) is moved up.
int move_above_stdio(int fd) {
    if (fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD, 3);  // -1 on failure
    int kept = errno;
    close(fd);
    errno = kept;
    return moved;
}

void close_keeping_errno(int fd) {
    int kept = errno;
    close(fd);
    errno = kept;
}

// A hang-up (a pty whose other end closed, an adapter pulled) is a read of
// 0 bytes: the kernel gives no errno for it, so it is named EIO, as the
// kernel names a write on such a tty.
int read_failure_reason(ssize_t got) { return got == 0 ? EIO : errno; }

}  // namespace

PortHandle port_open_device(const char *path, uint32_t baud, Millis rx,
                            Millis tx) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);  // -1 on failure
    if (fd < 0) return 0;
    fd = move_above_stdio(fd);
    if (fd < 0) return 0;
    if (!port_setup(fd, baud, rx, tx)) {
        close_keeping_errno(fd);
        return 0;
    }
    // Nobody else may open the port while we hold it, as under Windows.
    ioctl(fd, TIOCEXCL);
    port_state.termios_saved = 0;
    port_state.status_flags_saved = 0;
    return fd;
}

PortHandle port_open(PortNumber number, uint32_t baud, Millis rx, Millis tx) {
    char path[PORT_PATH_SIZE];
    port_number_path(number, path);
    return port_open_device(path, baud, rx, tx);
}

int port_setup(PortHandle handle, uint32_t baud, Millis rx, Millis tx) {
    if (!apply_line_settings(handle, baud)) return 0;
    if (!make_non_blocking(handle)) return 0;
    if (!port_purge(handle)) return 0;
    raise_modem_lines(handle);
    port_state.fd = handle;
    port_state.rx_timeout_ms = rx;
    port_state.tx_timeout_ms = tx;
    port_state.deferred_error = 0;
    return 1;
}

void port_save_state(PortHandle handle) {
    port_state.termios_saved = tcgetattr(handle, &port_state.saved_termios) == 0;
    port_state.saved_status_flags = fcntl(handle, F_GETFL);
    port_state.status_flags_saved = port_state.saved_status_flags >= 0;
}

void port_restore_state(PortHandle handle) {
    if (port_state.termios_saved)
        tcsetattr(handle, TCSANOW, &port_state.saved_termios);
    // The status flags belong to the open file that the owner shares.
    if (port_state.status_flags_saved)
        fcntl(handle, F_SETFL, port_state.saved_status_flags);
}

void port_close(PortHandle handle) {
    if (handle <= 0) return;
    port_purge(handle);
    // A pseudo-terminal keeps the lock after the last close; let it go so
    // that the next program can open it.
    ioctl(handle, TIOCNXCL);
    // Not retried on EINTR: the descriptor may already be gone.
    close(handle);
    port_state.fd = 0;
}

int port_purge(PortHandle handle) {
    return tcflush(handle, TCIOFLUSH) == 0;  // 0 on success
}

int port_set_dtr(PortHandle handle, int on) {
    return set_modem_lines(handle, TIOCM_DTR, on);
}

int port_write_text(PortHandle handle, const char *text) {
    size_t left = strlen(text);
    if (left == 0) return 1;
    Millis tx = port_state.tx_timeout_ms;
    Deadline deadline =
        tx == 0 ? -1 : deadline_after((long long)tx * (long long)(left + 1));
    while (left > 0) {
        ssize_t put = write(handle, text, left);  // -1 with errno on failure
        if (put > 0) {
            text += put;
            left -= (size_t)put;
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) return 0;
        int ready = wait_ready(handle, POLLOUT, deadline);
        if (ready < 0) return 0;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return 0;
        }
    }
    return 1;
}

// A failure that ended a read: what the read had gathered is delivered
// now and the failure is kept for the next read.
static int end_read_by_failure(uint32_t gathered, int reason) {
    if (gathered == 0) {
        errno = reason;
        return 0;
    }
    port_state.deferred_error = reason;
    return 1;
}

// With the interval and the total time-out both rx, the total one always
// ends a read first (a gap can only begin after the read did), so one
// deadline from the start of the read serves for both.
int port_read_chunk(PortHandle handle, char *buffer, uint32_t *count) {
    uint32_t room = *count;
    *count = 0;
    if (port_state.deferred_error != 0) {
        errno = port_state.deferred_error;
        port_state.deferred_error = 0;
        return 0;
    }
    Millis rx = port_state.rx_timeout_ms;
    Deadline deadline = rx == 0 ? -1 : deadline_after(rx);
    while (*count < room) {
        ssize_t got = read(handle, buffer + *count, room - *count);  // -1 errno
        if (got > 0) {
            *count += (uint32_t)got;
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            int ready = wait_ready(handle, POLLIN, deadline);
            if (ready > 0) continue;
            if (ready == 0) break;
            got = -1;
        }
        return end_read_by_failure(*count, read_failure_reason(got));
    }
    return 1;
}

void port_pause(Millis ms) {
    struct timespec left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    // nanosleep leaves what remains in `left` when a signal cut it short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
