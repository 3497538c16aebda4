// Open, lock and set up a tty of the POSIX port layer, and give it back:
//
//   port_open, tty_open: a tty by its number or path, waited for where it
//     is not there yet (wait:)
//   port_setup: an inherited descriptor, or an opened tty, set up for the
//     run (the line by line_settings.cpp)
//   take_port_back: a tty that hung up, reopened in place (wait:)
//   port_save_state, port_restore_state; port_close and port_purge, over
//     the port's table, and a tty's own
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "posix_layer.h"

void port_hang_up_at_close(int on) { port_state.hang_up_at_close = on != 0; }

// The choice put in the tty's termios; where none was made, or the tty
// refuses, it keeps its own.
static void apply_hang_up_choice(int fd) {
    struct termios line;
    int choice = port_state.hang_up_at_close;
    if (choice < 0 || tcgetattr(fd, &line) != 0) return;  // 0 on success
    tcflag_t flags = line.c_cflag;
    if (choice) line.c_cflag |= HUPCL;
    else line.c_cflag &= ~(tcflag_t)HUPCL;
    int kept = errno;
    if (line.c_cflag != flags) tcsetattr(fd, TCSANOW, &line);
    errno = kept;
}

static int make_non_blocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return 0;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The line, the descriptor's mode and the buffers as the run needs them.
static int configure(int fd, uint32_t baud, const LineSettings *choice) {
    if (!set_line(fd, baud, choice)) return 0;
    if (!tty_purge(fd)) return 0;
    return make_non_blocking(fd);
}

int set_modem_lines(int fd, int lines, int on) {
    return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines) == 0;
}

// DTR and RTS on at set-up, where the tty has modem lines at all: a
// pseudo-terminal has none, and is still a good port.
static void raise_modem_lines(int fd) {
    int kept = errno;
    set_modem_lines(fd, TIOCM_DTR | TIOCM_RTS, 1);
    errno = kept;
}

static void write_line_state_keeping_errno(int fd, const LineState *line) {
    int kept = errno;
    write_line_state(fd, line);
    errno = kept;
}

#ifdef TIOCGEXCL
// Whether a program made the port exclusive (TIOCEXCL) before us, as some
// claim theirs.  Root passes the flag, but the port is still theirs, and
// clearing the flag at our close would hand it to everyone.
static int held_exclusively(int fd) {
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive;
}
#else
// Where the system cannot say, only the lock tells.
static int held_exclusively(int) { return 0; }
#endif

// The convention of serial programs on Linux: whoever holds an exclusive
// flock() on the port has it.  Unlike TIOCEXCL it binds root too, and a
// program that opened (and locked) the port before us.  A port held
// elsewhere, either way, is "busy", which says more than flock's
// EWOULDBLOCK.
static int lock_port(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) errno = EBUSY;
        return 0;
    }
    if (!held_exclusively(fd)) return 1;
    errno = EBUSY;
    return 0;
}

// An opened port: ours alone, and its own settings kept for its close.
// Nothing is changed before the lock is held, so that a port held
// elsewhere is left as its holder has it.
static int take_opened_port(int fd, uint32_t baud, Millis rx, Millis tx,
                            const LineSettings *line) {
    // A file that is no tty is reported as that, not as "busy" because
    // another program (another sercon, even) holds a lock on it.
    if (!isatty(fd)) return 0;  // errno ENOTTY
    if (!lock_port(fd)) return 0;
    if (!read_line_state(fd, &port_state.saved.line)) return 0;
    if (!port_setup(fd, baud, rx, tx, line)) return 0;
    apply_hang_up_choice(fd);
    // Nobody else may open the port while we hold it, as under Windows.
    ioctl(fd, TIOCEXCL);
    port_state.saved.line_saved = 0;
    port_state.saved.status_flags_saved = 0;
    port_state.saved.restore_at_close = 1;
    return 1;
}

// A port just set up: its reads and sends start afresh, timed by its
// rate and time-outs.
static void begin_traffic(const PortOperations *operations,
                          uint32_t line_rate, Millis rx, Millis tx) {
    port_state.operations = operations;
    port_state.line_rate = line_rate;
    port_state.rx_timeout_ms = rx;
    port_state.tx_timeout_ms = tx;
    port_state.deferred_error = 0;
    port_state.held_cr = 0;
    port_state.hardware_holds_output = 0;
    port_state.output_since_read = 0;
    port_state.gone = 0;
    port_state.read_at_once = 0;
}

void begin_port_of_kind(const PortOperations *operations, uint32_t line_rate,
                        Millis rx, Millis tx) {
    begin_traffic(operations, line_rate, rx, tx);
    port_state.saved.line_saved = 0;
    port_state.saved.status_flags_saved = 0;
    port_state.saved.restore_at_close = 0;
}

static const Millis LOOK_AGAIN_MS = 50;

// What a port that is being plugged in or re-enumerated says for a while.
static int port_not_there(int reason) {
    return reason == ENOENT || reason == ENODEV || reason == ENXIO;
}

// What a port that comes back after a hang-up may say for a moment more:
// held by a program that probes it (ModemManager, a udev rule), or, while
// its name is being made, something that is no tty yet.
static int port_coming_back(int reason) {
    return port_not_there(reason) || reason == EBUSY || reason == ENOTTY ||
           reason == EISDIR || reason == ELOOP;
}

// A tty to open and take for the run, and how.
struct Opening {
    const char *path;
    uint32_t baud;
    Millis rx;
    Millis tx;
    const LineSettings *line;
};

// Opens the tty and takes it for the run; -1 with errno where it did not.
static int open_and_take(const Opening *opening) {
    int fd = open(opening->path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    fd = move_above_stdio(fd);
    if (fd < 0) return -1;
    if (take_opened_port(fd, opening->baud, opening->rx, opening->tx,
                         opening->line))
        return fd;
    close_keeping_errno(fd);
    return -1;
}

// Opens and takes the tty, trying again up to `ms` while `passes` says
// its failure is one that passes.  -1 with the last reason where it did
// not come; a signal ends the wait (open_may_go_on).
static int open_when_there(const Opening *opening, Millis ms,
                           int (*passes)(int reason)) {
    Deadline deadline = deadline_after(ms);
    for (;;) {
        int fd = open_and_take(opening);
        if (fd >= 0 || !passes(errno)) return fd;
        int left = ms_left(deadline);
        if (left == 0) return -1;
        int reason = errno;
        pause_for((Millis)left < LOOK_AGAIN_MS ? (Millis)left : LOOK_AGAIN_MS);
        if (!open_may_go_on()) return -1;
        errno = reason;
    }
}

void let_dead_port_go(PortHandle handle) {
    if (port_state.gone) return;
    port_state.gone = EIO;
    int kept = errno;
    int null = open("/dev/null", O_RDWR | O_NOCTTY);
    if (null >= 0) {
        dup2(null, handle);
        close(null);
    }
    errno = kept;
}

// The port hung up: with wait: it is waited for at its path and reopened
// under the same descriptor, as at its first open; the reads' mode stays.
// Zero where it did not come back: with the hang-up's reason where the
// path never came, else with the reopen's own ("busy").
int take_port_back(PortHandle handle) {
    ComingBack *back = &port_state.coming_back;
    if (back->wait_ms == 0 || back->path[0] == 0 ||
        !port_state.operations->comes_back_after_hang_up || port_state.gone ||
        interruption())
        return 0;
    int reason = errno;
    let_dead_port_go(handle);
    if (back->sink) back->sink(back->path, PORT_GONE);
    int read_at_once = port_state.read_at_once;
    Opening opening = {back->path, back->baud, port_state.rx_timeout_ms,
                       port_state.tx_timeout_ms,
                       back->line_given ? &back->line : 0};
    int fd = open_when_there(&opening, back->wait_ms, port_coming_back);
    if (fd < 0) {
        if (port_not_there(errno)) errno = reason;
        port_state.gone = errno;
        return 0;
    }
    port_state.read_at_once = read_at_once;
    // The number stays the run's.
    dup2(fd, handle);
    close(fd);
    port_state.gone = 0;
    if (back->sink) back->sink(back->path, PORT_BACK);
    return 1;
}

PortHandle tty_open(const char *path, uint32_t baud, Millis rx, Millis tx,
                    const LineSettings *line) {
    ComingBack *back = &port_state.coming_back;
    if (back->wait_ms != 0) {
        snprintf(back->path, sizeof back->path, "%s", path);
        back->baud = baud;
        back->line_given = line != 0;
        if (line != 0) back->line = *line;
    }
    Opening opening = {path, baud, rx, tx, line};
    int fd = open_when_there(&opening, back->wait_ms, port_not_there);
    if (fd < 0) note_open_failure(path);
    return fd < 0 ? 0 : fd;
}

PortHandle port_open(PortNumber number, uint32_t baud, Millis rx, Millis tx,
                     const LineSettings *line) {
    char path[PORT_PATH_SIZE];
    port_number_path(number, path);
    return port_open_device(path, baud, rx, tx, line);
}

// A set-up that fails leaves the line as it found it, so that neither an
// inherited descriptor nor a port we could not use is left half raw.
int port_setup(PortHandle handle, uint32_t baud, Millis rx, Millis tx,
               const LineSettings *line) {
    LineState found;
    if (!read_line_state(handle, &found)) return 0;
    if (!configure(handle, baud, line)) {
        write_line_state_keeping_errno(handle, &found);
        return 0;
    }
    raise_modem_lines(handle);
    open_wake_pipe();
    LineState now;
    begin_traffic(&tty_operations,
                  read_line_state(handle, &now) ? line_state_rate(&now) : 0,
                  rx, tx);
    return 1;
}

void port_save_state(PortHandle handle) {
    SavedPort *saved = &port_state.saved;
    saved->line_saved = read_line_state(handle, &saved->line);
    saved->status_flags = fcntl(handle, F_GETFL);
    saved->status_flags_saved = saved->status_flags >= 0;
    saved->restore_at_close = 0;
}

void port_restore_state(PortHandle handle) {
    const SavedPort *saved = &port_state.saved;
    if (saved->line_saved) write_line_state(handle, &saved->line);
    // The status flags belong to the open file that the owner shares.
    if (saved->status_flags_saved)
        fcntl(handle, F_SETFL, saved->status_flags);
}

void port_close(PortHandle handle) {
    if (handle <= 0) return;
    port_state.operations->close(handle);
    port_state.output_unsent = 0;
    port_state.operations = &tty_operations;
}

void tty_close(PortHandle handle) {
    // After sends that went out, only input is dropped: a device on a
    // pseudo-terminal may not have read all of it yet, and a serial line's
    // queue is empty anyway.
    tcflush(handle, port_state.output_unsent ? TCIOFLUSH : TCIFLUSH);
    // Its own settings back, so that the next program on a three-wire
    // line is not held off by our CTS handshake; HUPCL its own too, unless
    // hupcl: chose it for after the run.
    if (port_state.saved.restore_at_close) {
        write_line_state(handle, &port_state.saved.line);
        apply_hang_up_choice(handle);
    }
    port_state.saved.restore_at_close = 0;
    // A pseudo-terminal keeps the lock after the last close; let it go so
    // that the next program can open it.
    ioctl(handle, TIOCNXCL);
    // Not retried on EINTR: the descriptor may already be gone.  The
    // flock goes with it.
    close(handle);
}

int port_purge(PortHandle handle) {
    return port_state.operations->purge(handle);
}

int tty_purge(PortHandle handle) {
    return tcflush(handle, TCIOFLUSH) == 0;  // 0 on success
}

int port_open_notice(char *text, size_t size) {
    return port_state.operations->open_notice(text, size);
}

int tty_open_notice(char *, size_t) { return 0; }

void port_wait_for_return(Millis ms, PortNewsSink sink) {
    port_state.coming_back.wait_ms = ms;
    port_state.coming_back.sink = sink;
}
