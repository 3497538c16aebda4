// The POSIX build's port layer: the port operations on a termios tty.
//
// A read waits up to the receive time-out for a first byte, then hands
// over what has come as soon as the line pauses for a few character times,
// its count has arrived or rx ms have passed since it began (as under
// Windows, so that a device that never pauses is still printed as it
// goes); rx 0 waits for the whole count.  After port_read_promptly a read
// hands over at once what has come after its first byte.  A send is done
// when the text has left the tty's output queue, and it gives up when no
// byte has moved (into the tty, or out of its queue) for tx ms, however
// long the text.  0 means no time-out.  The descriptor stays non-blocking
// and every wait is a poll() or a sleep of about the time the queued bytes
// need on the line, so that nothing spins.
//
// A port named "rfc2217://host:port" or "socket://host:port" is a socket
// to a serial port server (port_network.cpp); the same waits serve it,
// and the operations that mean something else there go to that file.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "port_network.h"
#include "port_posix.h"

#if defined(__linux__)
// Linux sets any speed through the kernel's own termios record, which
// carries the rates as numbers.  Its header (asm/termbits.h) cannot live
// beside <termios.h>, so the record and the two flags that name "a rate
// given as a number" are repeated here from the kernel's generic uapi
// (every architecture Debian builds for but alpha, mips, powerpc and
// sparc, whose termios differ); <sys/ioctl.h> already defines TCGETS2
// and TCSETS2 in terms of this struct.
struct termios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};

static const tcflag_t rate_as_number = 0010000;  // BOTHER
static const int input_rate_shift = 16;          // IBSHIFT: CBAUD to CIBAUD

// The line as the kernel holds it, speeds included, so that a port gets
// back a rate that termios cannot name.
typedef struct termios2 LineState;

static int read_line_state(int fd, LineState *line) {
    return ioctl(fd, TCGETS2, line) == 0;  // -1 on failure
}

static int write_line_state(int fd, const LineState *line) {
    return ioctl(fd, TCSETS2, line) == 0;  // -1 on failure
}

static uint32_t rate_of(const LineState *line) { return line->c_ospeed; }

// A driver may round a rate to what its clock can divide; more than 2 %
// off is a rate the line does not run at.
static int rate_is_close(speed_t got, uint32_t wanted) {
    uint32_t off = got > wanted ? got - wanted : wanted - got;
    return off <= wanted / 50;
}

// Returns -1 with errno where the system refused the call, 0 where the
// driver took the rate but set another, 1 when the line runs at `rate`.
static int set_rate_as_number(int fd, uint32_t rate) {
    LineState line;
    if (!read_line_state(fd, &line)) return -1;
    line.c_cflag &= ~(tcflag_t)(CBAUD | CIBAUD);
    line.c_cflag |= rate_as_number | (rate_as_number << input_rate_shift);
    line.c_ispeed = rate;
    line.c_ospeed = rate;
    if (!write_line_state(fd, &line)) return -1;
    if (!read_line_state(fd, &line)) return -1;
    return rate_is_close(line.c_ospeed, rate);
}
#else
typedef struct termios LineState;

static int read_line_state(int fd, LineState *line) {
    return tcgetattr(fd, line) == 0;  // -1 on failure
}

static int write_line_state(int fd, const LineState *line) {
    return tcsetattr(fd, TCSANOW, line) == 0;  // -1 on failure
}

static uint32_t rate_named(speed_t code);

static uint32_t rate_of(const LineState *line) {
    return rate_named(cfgetospeed(line));
}

// Without a way to give a rate as a number, only the named ones exist.
static int set_rate_as_number(int, uint32_t) {
    errno = EINVAL;
    return -1;
}
#endif

// Mark and space parity, where the system has them.
#ifdef CMSPAR
static const tcflag_t stick_parity = CMSPAR;
#else
static const tcflag_t stick_parity = 0;
#endif

// The one port of a run.
struct PosixPort {
    Millis rx_timeout_ms;
    Millis tx_timeout_ms;
    uint32_t line_rate;  // bit/s, 0 where the system does not say
    // A send that has not gone out (failed, or cut short): what it left in
    // the tty is dropped at close rather than sent to the device later.
    int output_unsent;
    // A failure that ended a read after it had gathered bytes: those bytes
    // are delivered first, and the next read reports this errno.
    int deferred_error;
    // A CR that a full read ended in while more bytes waited: it is the
    // first byte of the next read, so that its LF comes in the same chunk.
    int held_cr;
    // Reads hand over what has come at once (port_read_promptly), where
    // the answer's end texts, not a pause, say when it is complete.
    int read_at_once;
    // The port's own settings, written back at the end: an inherited
    // descriptor's by port_restore_state, an opened port's at its close.
    LineState saved_line;
    int line_saved;
    int saved_status_flags;
    int status_flags_saved;
    int restore_at_close;
    PortKind kind;  // a tty, or a port on the network
};

static PosixPort port_state;

// A descriptor whose being readable ends the reads early
// (port_end_reads_on), and since when a read has found it so, -1 while
// none has.
struct EarlyEnd {
    int fd;  // -1: none
    int at_once;
    long long readable_since_ms;
};

static EarlyEnd early_end = {-1, 0, -1};

// A port that comes and goes (port_wait_for_return): where it is, and
// what it was opened with.
struct ComingBack {
    Millis wait_ms;
    PortNewsSink sink;
    char path[PATH_MAX];
    uint32_t baud;
    LineSettings line;
    int line_given;
    int came_back;  // the last failed send's port is back (any line
                    // operation starts afresh)
};

static ComingBack coming_back;

// A rate that the line could not be set to, and the errno it failed with,
// until report_error has named it.
struct RefusedRate {
    uint32_t rate;
    int reason;
};

static RefusedRate refused_rate;

// Set where an RTS change was refused because the handshake drives RTS,
// until report_error has said so.
static int rts_refused;
static const int RTS_REFUSED_ERRNO = EBUSY;

static int refuse_rts(void) {
    rts_refused = 1;
    errno = RTS_REFUSED_ERRNO;
    return 0;
}

static int refuse_rate(uint32_t rate, int reason) {
    refused_rate.rate = rate;
    refused_rate.reason = reason;
    errno = reason;
    return 0;
}

// The same for a data format ("7E1"), empty while none was refused.
struct RefusedFormat {
    char name[4];
    int reason;
};

static RefusedFormat refused_format;

static int refuse_format(const LineSettings *line, int reason) {
    line_format_name(line, refused_format.name);
    refused_format.reason = reason;
    errno = reason;
    return 0;
}

// Set where a send ran out of time on a line with the CTS handshake
// while the port said that CTS was off, until report_error has said so.
static int cts_off_at_time_out;

struct SpeedName {
    uint32_t rate;
    speed_t code;
};

static const SpeedName speed_names[] = {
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

static long long now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static Deadline deadline_after(long long ms) { return now_ms() + ms; }

// What poll() should wait: -1 for ever, 0 when the deadline has passed.
static int ms_left(Deadline deadline) {
    if (deadline < 0) return -1;
    long long left = deadline - now_ms();
    if (left <= 0) return 0;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : (int)left;
}

// Set by port_interrupt (from a signal handler): every wait ends, and
// whatever would wait fails with EINTR, for the rest of the run.
static volatile sig_atomic_t interrupted;

// port_interrupt writes a byte here, so that a poll() that began just
// before the flag was set wakes too.  -1 until the first set-up.
static int wake_pipe[2] = {-1, -1};

static int interruption(void) {
    if (!interrupted) return 0;
    errno = EINTR;
    return 1;
}

// Waits until the descriptor is ready for `events` or the deadline has
// passed; a descriptor of -1 makes it a plain sleep.  Returns -1 on
// failure or interruption (errno set), 0 when the time is up, 1 when the
// descriptor is ready, hung up or in error (the next read or write then
// says which), 2 when `input` (unless -1) has become readable.
static int wait_ready_unless(int fd, short events, Deadline deadline,
                             int input) {
    for (;;) {
        if (interruption()) return -1;
        int wait = ms_left(deadline);
        if (wait == 0) return 0;
        struct pollfd ready[3] = {{fd, events, 0},
                                  {wake_pipe[0], POLLIN, 0},
                                  {input, POLLIN, 0}};
        int result = poll(ready, 3, wait);  // -1 with errno on failure
        if (result > 0 && ready[0].revents != 0) return 1;
        if (result > 0 && ready[2].revents != 0) return 2;
        if (result < 0 && errno != EINTR) return -1;
    }
}

static int wait_ready(int fd, short events, Deadline deadline) {
    return wait_ready_unless(fd, events, deadline, -1);
}

// Sleeps `ms`; zero when interrupted first.
static int pause_for(Millis ms) {
    return wait_ready(-1, 0, deadline_after(ms)) == 0;
}

// The rate that a termios speed code names; 0 for none.  Linux reads its
// rates as numbers and needs no names.
[[maybe_unused]] static uint32_t rate_named(speed_t code) {
    for (const SpeedName &name : speed_names) {
        if (name.code == code) return name.rate;
    }
    return 0;
}

static int find_speed(uint32_t rate, speed_t *code) {
    for (const SpeedName &name : speed_names) {
        if (name.rate == rate) {
            *code = name.code;
            return 1;
        }
    }
    return 0;
}

// A rate that termios has no name for, after the rest of the line is set.
static int set_other_rate(int fd, uint32_t rate) {
    int set = set_rate_as_number(fd, rate);
    if (set > 0) return 1;
    return refuse_rate(rate, set < 0 ? errno : EINVAL);
}

// A driver that cannot run a named rate keeps the old one and still
// reports success (the 8250 on a 1.8432 MHz clock does so for 230400 and
// above): only the speed read back says whether the line took it.
static int named_rate_taken(int fd, uint32_t rate, speed_t code) {
    struct termios line;
    if (tcgetattr(fd, &line) != 0) return 0;  // 0 on success
    if (cfgetospeed(&line) == code) return 1;
    return refuse_rate(rate, EINVAL);
}

static const tcflag_t format_bits =
    CSIZE | PARENB | PARODD | CSTOPB | stick_parity;

// Data bits, parity and stop bits as "format:" gives them.  A parity is
// generated and checked (INPCK); a byte that fails the check is read as
// a zero byte, since neither IGNPAR nor PARMRK is set.
static void set_format(struct termios *line, const LineSettings *choice) {
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    line->c_cflag &= ~format_bits;
    line->c_cflag |= sizes[choice->data_bits - 5];
    if (choice->stop_bits == 2) line->c_cflag |= CSTOPB;
    switch (choice->parity) {
    case 'E': line->c_cflag |= PARENB; break;
    case 'O': line->c_cflag |= PARENB | PARODD; break;
    case 'M': line->c_cflag |= PARENB | PARODD | stick_parity; break;
    case 'S': line->c_cflag |= PARENB | stick_parity; break;
    }
    line->c_iflag &= ~(tcflag_t)(IGNPAR | PARMRK | INPCK);
    if (choice->parity != 'N') line->c_iflag |= INPCK;
}

// Without "flow:" none: most lines today have three wires, and a CTS
// that never rises would hold every send.
static void set_flow(struct termios *line, FlowControl flow) {
    if (flow == FLOW_RTSCTS) line->c_cflag |= CRTSCTS;
    if (flow != FLOW_XONXOFF) return;
    line->c_iflag |= IXON | IXOFF;
    line->c_cc[VSTART] = 0x11;
    line->c_cc[VSTOP] = 0x13;
}

// Raw 8N1 (or the format asked for) with the flow control asked for.
// XON/XOFF goes off unless asked for: a Linux tty comes with IXON set,
// and a device's 0x13 must not stop our output.  CLOCAL, so that a
// device without a carrier line is no hang-up.
static void make_raw(struct termios *line, const LineSettings *choice) {
    cfmakeraw(line);
    line->c_iflag &= ~(tcflag_t)(IXON | IXOFF | IXANY);
    line->c_cflag &= ~(tcflag_t)(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line->c_cflag |= CS8 | CREAD | CLOCAL;
    if (choice->data_bits != 0) set_format(line, choice);
    set_flow(line, choice->flow);
    // Reads never block (O_NONBLOCK); VMIN 1 makes an empty tty say EAGAIN
    // rather than 0, which is kept for a hang-up.
    line->c_cc[VMIN] = 1;
    line->c_cc[VTIME] = 0;
}

// A driver may refuse a format or quietly set another (a UART without
// 5-bit frames, an adapter without mark parity): only the settings read
// back say whether the line took it.
static int format_taken(int fd, const struct termios *wanted,
                        const LineSettings *choice) {
    int stick = choice->parity == 'M' || choice->parity == 'S';
    if (stick && stick_parity == 0) return refuse_format(choice, EINVAL);
    struct termios got;
    if (tcgetattr(fd, &got) != 0) return 0;  // 0 on success
    if ((got.c_cflag & format_bits) == (wanted->c_cflag & format_bits))
        return 1;
    return refuse_format(choice, EINVAL);
}

static const LineSettings default_line = {0, 'N', 1, FLOW_DEFAULT};

static int apply_line_settings(int fd, uint32_t baud,
                               const LineSettings *choice) {
    struct termios line;
    if (tcgetattr(fd, &line) != 0) return 0;  // 0 on success
    make_raw(&line, choice);
    speed_t code;
    int named = baud != 0 && find_speed(baud, &code);
    if (named) {
        cfsetispeed(&line, code);
        cfsetospeed(&line, code);
    }
    int format_given = choice->data_bits != 0;
    if (tcsetattr(fd, TCSANOW, &line) != 0) {  // 0 on success
        if (format_given && errno == EINVAL) refuse_format(choice, EINVAL);
        return 0;
    }
    if (format_given && !format_taken(fd, &line, choice)) return 0;
    if (named) return named_rate_taken(fd, baud, code);
    if (baud == 0) return 1;
    return set_other_rate(fd, baud);
}

static int make_non_blocking(int fd) {
    int flags = fcntl(fd, F_GETFL);  // -1 on failure
    if (flags < 0) return 0;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The line, the descriptor's mode and the buffers as the run needs them.
static int configure(int fd, uint32_t baud, const LineSettings *choice) {
    if (!apply_line_settings(fd, baud, choice)) return 0;
    if (!port_purge(fd)) return 0;
    return make_non_blocking(fd);
}

static int set_modem_lines(int fd, int lines, int on) {
    return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines) == 0;  // -1 on failure
}

// DTR and RTS on at set-up, where the tty has modem lines at all: a
// pseudo-terminal has none, and is still a good port.
static void raise_modem_lines(int fd) {
    int kept = errno;
    set_modem_lines(fd, TIOCM_DTR | TIOCM_RTS, 1);
    errno = kept;
}

static void close_keeping_errno(int fd) {
    int kept = errno;
    close(fd);
    errno = kept;
}

// Descriptors 0-2 are the script, the answers and the reports; a port
// that lands on one of them (when the caller had closed it) is moved up.
static int move_above_stdio(int fd) {
    if (fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD, 3);  // -1 on failure
    close_keeping_errno(fd);
    return moved;
}

// Non-blocking, closed on exec, above the standard streams: a pipe made
// while standard output is closed would otherwise take its place.
static int wake_end(int fd) {
    fd = move_above_stdio(fd);
    if (fd < 0) return -1;
    fcntl(fd, F_SETFL, O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// Without the pipe an interruption is still seen, only perhaps as late as
// the end of the wait it came during.
static void open_wake_pipe(void) {
    if (wake_pipe[0] >= 0) return;
    int kept = errno;
    int ends[2];
    if (pipe(ends) == 0) {  // -1 on failure
        int read_end = wake_end(ends[0]);
        int write_end = wake_end(ends[1]);
        if (read_end >= 0 && write_end >= 0) {
            wake_pipe[1] = write_end;
            wake_pipe[0] = read_end;
        } else {
            if (read_end >= 0) close(read_end);
            if (write_end >= 0) close(write_end);
        }
    }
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
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive;  // -1 on failure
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
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // -1 on failure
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
    if (!read_line_state(fd, &port_state.saved_line)) return 0;
    if (!port_setup(fd, baud, rx, tx, line)) return 0;
    // Nobody else may open the port while we hold it, as under Windows.
    ioctl(fd, TIOCEXCL);
    port_state.line_saved = 0;
    port_state.status_flags_saved = 0;
    port_state.restore_at_close = 1;
    return 1;
}

// A hang-up (a pty whose other end closed, an adapter pulled) is a read of
// 0 bytes: the kernel gives no errno for it, so it is named EIO, as the
// kernel names a write on such a tty.
static int read_failure_reason(ssize_t got) { return got == 0 ? EIO : errno; }

// A send's watch on its progress: it fails once nothing has moved for
// the transmit time-out (0: it waits for ever).
struct Progress {
    Millis tx_timeout_ms;
    long long last_ms;
};

static void note_progress(Progress *progress) { progress->last_ms = now_ms(); }

static Deadline stall_deadline(const Progress *progress) {
    if (progress->tx_timeout_ms == 0) return -1;
    return progress->last_ms + progress->tx_timeout_ms;
}

static int timed_out(void) {
    errno = ETIMEDOUT;
    return 0;
}

// write(2) on the port, whatever its kind.
static ssize_t put_bytes(int fd, const char *text, size_t count) {
    if (port_state.kind != PORT_TTY) return network_send(fd, text, count);
    return write(fd, text, count);  // -1 with errno on failure
}

// read(2) on the port, whatever its kind.
static ssize_t take_bytes(int fd, char *buffer, size_t room) {
    if (port_state.kind != PORT_TTY) return network_read(fd, buffer, room);
    return read(fd, buffer, room);  // -1 with errno on failure
}

// Writes all of the text into the tty, as fast as it takes it.
static int hand_over(int fd, const char *text, size_t left,
                     Progress *progress) {
    while (left > 0) {
        ssize_t put = put_bytes(fd, text, left);  // -1 with errno on failure
        if (put > 0) {
            text += put;
            left -= (size_t)put;
            note_progress(progress);
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) return 0;
        int ready = wait_ready(fd, POLLOUT, stall_deadline(progress));
        if (ready < 0) return 0;
        if (ready == 0) return timed_out();
    }
    return 1;
}

static int output_queued(int fd, int *queued) {
    return ioctl(fd, TIOCOUTQ, queued) == 0;  // -1 on failure
}

// About the time `queued` bytes take on the line (ten bits each, start
// and stop bit included); where the rate is unknown, a short look again.
static Millis time_to_send(int queued) {
    // A server's acknowledgement comes in well under a millisecond on a
    // near network; the server's own line is its business.
    if (port_state.kind != PORT_TTY) return 1;
    uint32_t rate = port_state.line_rate;
    if (rate == 0) return 10;
    unsigned long long ms = (unsigned long long)queued * 10000u / rate + 1;
    return ms > 1000 ? 1000 : (Millis)ms;
}

// tcdrain takes no time limit, and a USB adapter's driver waits in it for
// as long as its own buffer holds bytes (for ever, while CTS stays off).
// A timer signal gives it one: the handler does nothing, and the call it
// cuts short fails with EINTR.  The timer repeats, so that a signal that
// came just before the call began is followed by another.
static void note_timer(int) {}

static void set_timer(Millis first, Millis then) {
    struct itimerval timer = {
        {(time_t)(then / 1000), (suseconds_t)(then % 1000) * 1000},
        {(time_t)(first / 1000), (suseconds_t)(first % 1000) * 1000}};
    setitimer(ITIMER_REAL, &timer, 0);
}

static void catch_timer(void) {
    // Once is enough: nothing else in the program takes SIGALRM.
    static int caught;
    if (caught) return;
    caught = 1;
    struct sigaction catching;
    memset(&catching, 0, sizeof catching);
    catching.sa_handler = note_timer;
    sigemptyset(&catching.sa_mask);
    sigaction(SIGALRM, &catching, 0);  // no SA_RESTART: the call must end
}

// Lets the driver send what its hardware still holds once the queue is
// empty, for at most the rest of the stall time-out (the emptying was the
// last progress); a tx of 0 waits for ever.
static int drain_hardware(int fd, Deadline deadline) {
    if (deadline >= 0) catch_timer();
    for (;;) {
        int left = ms_left(deadline);
        if (left == 0) return timed_out();
        if (left > 0) set_timer((Millis)left, 10);
        int drained = tcdrain(fd) == 0;  // -1 on failure
        int reason = errno;
        if (left > 0) set_timer(0, 0);
        if (drained) return 1;
        errno = reason;
        if (reason != EINTR || interruption()) return 0;
    }
}

// Waits until the tty's output queue is empty, then for the hardware.  A
// queue that stops shrinking for the transmit time-out is a stalled line:
// CTS held off, or a device that reads nothing.
static int drain(int fd, Progress *progress) {
    int queued;
    if (!output_queued(fd, &queued)) return 0;
    while (queued > 0) {
        int left = ms_left(stall_deadline(progress));
        if (left == 0) return timed_out();
        Millis nap = time_to_send(queued);
        if (left > 0 && (Millis)left < nap) nap = (Millis)left;
        if (!pause_for(nap)) return 0;
        int before = queued;
        if (!output_queued(fd, &queued)) return 0;
        if (queued < before) note_progress(progress);
    }
    // A socket's queue is empty once the server has taken every byte.
    if (port_state.kind != PORT_TTY) return 1;
    return drain_hardware(fd, stall_deadline(progress));
}

// A port on the network: the reads and sends are timed as a tty's.
static PortHandle open_network_port(const char *name, PortKind kind,
                                    uint32_t baud, Millis rx, Millis tx,
                                    const LineSettings *line) {
    PortHandle fd = network_open(name, kind, baud, tx, line);
    if (fd == 0) return 0;
    open_wake_pipe();
    port_state.kind = kind;
    port_state.line_rate = network_line_rate();
    port_state.rx_timeout_ms = rx;
    port_state.tx_timeout_ms = tx;
    port_state.deferred_error = 0;
    port_state.held_cr = 0;
    port_state.read_at_once = 0;
    port_state.line_saved = 0;
    port_state.status_flags_saved = 0;
    port_state.restore_at_close = 0;
    return fd;
}

static const Millis LOOK_AGAIN_MS = 50;

// What a port that is being plugged in or re-enumerated says for a while.
static int port_not_there(int reason) {
    return reason == ENOENT || reason == ENODEV || reason == ENXIO;
}

// Opens the tty at `path`, waiting up to `ms` for it to appear.
static int open_when_there(const char *path, Millis ms) {
    Deadline deadline = deadline_after(ms);
    for (;;) {
        int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);  // -1 on failure
        if (fd >= 0 || !port_not_there(errno)) return fd;
        int left = ms_left(deadline);
        if (left == 0) return -1;
        int reason = errno;
        if (!pause_for((Millis)left < LOOK_AGAIN_MS ? (Millis)left : LOOK_AGAIN_MS))
            return -1;  // EINTR
        errno = reason;
    }
}

// The port hung up: with wait: it is waited for at its path and reopened
// under the same descriptor, as at its first open; the reads' mode stays.
// Zero, with the hang-up's reason, where it did not come back.
static int take_port_back(PortHandle handle) {
    if (coming_back.wait_ms == 0 || coming_back.path[0] == 0 ||
        port_state.kind != PORT_TTY || interruption())
        return 0;
    int reason = errno;
    if (coming_back.sink) coming_back.sink(coming_back.path, PORT_GONE);
    int fd = open_when_there(coming_back.path, coming_back.wait_ms);
    if (fd >= 0) fd = move_above_stdio(fd);
    int read_at_once = port_state.read_at_once;
    const LineSettings *line = coming_back.line_given ? &coming_back.line : 0;
    if (fd < 0 || !take_opened_port(fd, coming_back.baud,
                                    port_state.rx_timeout_ms,
                                    port_state.tx_timeout_ms, line)) {
        if (fd >= 0) close(fd);
        errno = reason;
        return 0;
    }
    port_state.read_at_once = read_at_once;
    // The old descriptor goes with its dead tty; the number stays the run's.
    dup2(fd, handle);  // -1 on failure
    close(fd);
    if (coming_back.sink) coming_back.sink(coming_back.path, PORT_BACK);
    return 1;
}

static int is_hang_up(int reason) { return reason == EIO; }

PortHandle port_open_device(const char *path, uint32_t baud, Millis rx,
                            Millis tx, const LineSettings *line) {
    PortKind kind = network_port_kind(path);
    if (kind != PORT_TTY)
        return open_network_port(path, kind, baud, rx, tx, line);
    if (coming_back.wait_ms != 0) {
        snprintf(coming_back.path, sizeof coming_back.path, "%s", path);
        coming_back.baud = baud;
        coming_back.line_given = line != 0;
        if (line != 0) coming_back.line = *line;
    }
    int fd = open_when_there(path, coming_back.wait_ms);
    if (fd < 0) return 0;
    fd = move_above_stdio(fd);
    if (fd < 0) return 0;
    if (!take_opened_port(fd, baud, rx, tx, line)) {
        close_keeping_errno(fd);
        return 0;
    }
    return fd;
}

void describe_port_failure(int code, char *reason, size_t size) {
    if (network_describe_failure(code, reason, size)) return;
    if (refused_rate.rate != 0 && refused_rate.reason == code)
        snprintf(reason, size, "speed %lu not supported (%s)",
                 (unsigned long)refused_rate.rate, strerror(code));
    else if (refused_format.name[0] != 0 && refused_format.reason == code)
        snprintf(reason, size, "format %s not supported (%s)",
                 refused_format.name, strerror(code));
    else if (cts_off_at_time_out && code == ETIMEDOUT)
        snprintf(reason, size,
                 "%s (CTS is off; flow:none if the line has no CTS)",
                 strerror(code));
    else if (rts_refused && code == RTS_REFUSED_ERRNO)
        snprintf(reason, size, "RTS is under flow control");
    else
        snprintf(reason, size, "%s", strerror(code));
    refused_rate.rate = 0;
    refused_format.name[0] = 0;
    cts_off_at_time_out = 0;
    rts_refused = 0;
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
    if (!configure(handle, baud, line != 0 ? line : &default_line)) {
        write_line_state_keeping_errno(handle, &found);
        return 0;
    }
    raise_modem_lines(handle);
    open_wake_pipe();
    LineState now;
    port_state.line_rate = read_line_state(handle, &now) ? rate_of(&now) : 0;
    port_state.rx_timeout_ms = rx;
    port_state.tx_timeout_ms = tx;
    port_state.deferred_error = 0;
    port_state.held_cr = 0;
    port_state.read_at_once = 0;
    return 1;
}

void port_save_state(PortHandle handle) {
    port_state.line_saved = read_line_state(handle, &port_state.saved_line);
    port_state.saved_status_flags = fcntl(handle, F_GETFL);
    port_state.status_flags_saved = port_state.saved_status_flags >= 0;
    port_state.restore_at_close = 0;
}

void port_restore_state(PortHandle handle) {
    if (port_state.line_saved)
        write_line_state(handle, &port_state.saved_line);
    // The status flags belong to the open file that the owner shares.
    if (port_state.status_flags_saved)
        fcntl(handle, F_SETFL, port_state.saved_status_flags);
}

// Every send has drained before it returned: nothing is left to let out.
int port_drain(PortHandle) { return 1; }

void port_close(PortHandle handle) {
    if (handle <= 0) return;
    if (port_state.kind != PORT_TTY) {
        network_close(handle, port_state.output_unsent,
                      port_state.tx_timeout_ms);
        port_state.output_unsent = 0;
        port_state.kind = PORT_TTY;
        return;
    }
    // After sends that went out, only input is dropped: a device on a
    // pseudo-terminal may not have read all of it yet, and a serial line's
    // queue is empty anyway.
    tcflush(handle, port_state.output_unsent ? TCIOFLUSH : TCIFLUSH);
    port_state.output_unsent = 0;
    // Its own settings back, HUPCL included, so that the next program on
    // a three-wire line is not held off by our CTS handshake.
    if (port_state.restore_at_close)
        write_line_state(handle, &port_state.saved_line);
    port_state.restore_at_close = 0;
    // A pseudo-terminal keeps the lock after the last close; let it go so
    // that the next program can open it.
    ioctl(handle, TIOCNXCL);
    // Not retried on EINTR: the descriptor may already be gone.  The
    // flock goes with it.
    close(handle);
}

int port_purge(PortHandle handle) {
    if (port_state.kind != PORT_TTY)
        return network_purge(handle, port_state.tx_timeout_ms);
    return tcflush(handle, TCIOFLUSH) == 0;  // 0 on success
}

int port_set_dtr(PortHandle handle, int on) {
    coming_back.came_back = 0;
    if (interruption()) return 0;
    if (port_state.kind != PORT_TTY)
        return network_set_dtr(handle, on, port_state.tx_timeout_ms);
    return set_modem_lines(handle, TIOCM_DTR, on);
}

// A send that ran out of time on a line whose CTS handshake holds it
// while the port says CTS is off: the report says so, since the likely
// cause is a line without CTS.  Where the port cannot tell, nothing.
static void note_cts_at_time_out(int fd) {
    if (port_state.kind != PORT_TTY) {
        cts_off_at_time_out = network_cts_off(fd);
        errno = ETIMEDOUT;
        return;
    }
    struct termios line;
    int lines = 0;
    int handshake = tcgetattr(fd, &line) == 0 && (line.c_cflag & CRTSCTS);
    cts_off_at_time_out = handshake && ioctl(fd, TIOCMGET, &lines) == 0 &&
                          !(lines & TIOCM_CTS);  // -1 on failure
    errno = ETIMEDOUT;
}

// A network port's text goes as its server takes it, a piece at a time.
static int hand_over_encoded(int fd, const char *text, size_t left,
                             Progress *progress) {
    static const size_t PIECE = 256;
    char encoded[2 * PIECE];
    while (left > 0) {
        size_t piece = left < PIECE ? left : PIECE;
        size_t length =
            network_encode(text, piece, (unsigned char *)encoded);
        if (!hand_over(fd, encoded, length, progress)) return 0;
        text += piece;
        left -= piece;
    }
    return 1;
}

// A send that fails as the port goes still fails; with wait: the port is
// taken back first, so that the next line can go.
static int send_cut_short(PortHandle handle) {
    if (!is_hang_up(errno) || !take_port_back(handle)) return 0;
    port_state.output_unsent = 0;
    coming_back.came_back = 1;
    errno = EIO;
    return 0;
}

// With CRTSCTS the driver raises and lowers RTS itself to hold the
// device off; whoever set the flow control, the line's own flags say.
static int rts_is_handshake(int fd, int *handshake) {
    if (port_state.kind != PORT_TTY) {
        *handshake = network_rts_is_handshake();
        return 1;
    }
    struct termios line;
    if (tcgetattr(fd, &line) != 0) return 0;  // 0 on success
    *handshake = (line.c_cflag & CRTSCTS) != 0;
    return 1;
}

int port_set_rts(PortHandle handle, int on) {
    coming_back.came_back = 0;
    if (interruption()) return 0;
    int handshake;
    if (!rts_is_handshake(handle, &handshake)) return 0;
    if (handshake) return refuse_rts();
    if (port_state.kind != PORT_TTY)
        return network_set_rts(handle, on, port_state.tx_timeout_ms);
    return set_modem_lines(handle, TIOCM_RTS, on);
}

static int set_break(int fd, int on) {
    if (port_state.kind != PORT_TTY)
        return network_set_break(fd, on, port_state.tx_timeout_ms);
    return ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0;  // -1 on failure
}

// Every send has drained before it returns, so the BREAK begins after
// the text before it has left.  It is ended whatever happens, a signal
// during it included.
int port_send_break(PortHandle handle) {
    coming_back.came_back = 0;
    if (interruption()) return 0;
    if (!set_break(handle, 1)) return 0;
    int held = pause_for(PORT_BREAK_MS);
    int reason = errno;
    int ended = set_break(handle, 0);
    if (held) return ended;
    errno = reason;
    return 0;
}

int port_write_text(PortHandle handle, const char *text) {
    size_t left = strlen(text);
    if (left == 0) return 1;
    if (interruption()) return 0;
    Progress progress = {port_state.tx_timeout_ms, now_ms()};
    port_state.output_unsent = 1;
    coming_back.came_back = 0;
    int handed = port_state.kind != PORT_TTY
                     ? hand_over_encoded(handle, text, left, &progress)
                     : hand_over(handle, text, left, &progress);
    if (!handed || !drain(handle, &progress)) {
        if (errno == ETIMEDOUT) note_cts_at_time_out(handle);
        return send_cut_short(handle);
    }
    port_state.output_unsent = 0;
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

enum {
    // A pause longer than this many character times (ten bits each) ends a
    // read: longer than the 4 that a 16550's FIFO waits before it hands
    // over its last bytes, and after a CR twice as long, longer than the
    // 14 that a full FIFO gathers, so that its LF is not left behind.
    GAP_CHARACTERS = 12,
    GAP_MIN_MS = 2,
    RATE_WHEN_UNKNOWN = 9600
};

// How long the line must pause after bytes have come for a read to hand
// them over; never more than the receive time-out.
static Millis read_gap_ms(void) {
    uint32_t rate = port_state.line_rate;
    if (rate == 0) rate = RATE_WHEN_UNKNOWN;
    Millis gap = (Millis)((GAP_CHARACTERS * 10000u + rate / 2) / rate);
    if (gap < GAP_MIN_MS) gap = GAP_MIN_MS;
    Millis rx = port_state.rx_timeout_ms;
    return rx != 0 && gap > rx ? rx : gap;
}

// Where a read that has bytes gives up waiting for more, at the latest
// at `end`; rx 0 waits for the whole count.
static Deadline gap_deadline(Deadline end) {
    if (port_state.read_at_once) return now_ms();
    if (port_state.rx_timeout_ms == 0) return -1;
    Deadline gap = deadline_after(read_gap_ms());
    return gap < end ? gap : end;
}

static int ends_in_cr(const char *buffer, uint32_t count) {
    return count > 0 && buffer[count - 1] == '\r';
}

// The held CR, if any, as the read's first byte.
static uint32_t take_held_cr(char *buffer, uint32_t room) {
    if (!port_state.held_cr || room == 0) return 0;
    port_state.held_cr = 0;
    buffer[0] = '\r';
    return 1;
}

// A full read that ends in a CR keeps it back when more bytes come within
// a gap, since they may begin with its LF.
static void hold_back_cr(PortHandle handle, const char *buffer,
                         uint32_t *count) {
    if (*count < 2 || !ends_in_cr(buffer, *count)) return;
    if (wait_ready(handle, POLLIN, deadline_after(read_gap_ms())) <= 0) return;
    port_state.held_cr = 1;
    (*count)--;
}

static int readable(int fd) {
    struct pollfd input = {fd, POLLIN, 0};
    return poll(&input, 1, 0) > 0;  // -1 on failure
}

// Without a receive time-out the line is never quiet for one; there the
// early end, where it is to be at once, needs no time, only the wake.
static int early_end_at_once(void) {
    return early_end.fd >= 0 && early_end.at_once &&
           port_state.rx_timeout_ms == 0;
}

// When a read that begins now ends early: the receive time-out after the
// first read that found the descriptor readable.  -1 where it does not,
// or not by the clock.
static Deadline early_deadline(void) {
    Millis rx = port_state.rx_timeout_ms;
    if (early_end.fd < 0 || rx == 0) return -1;
    if (!readable(early_end.fd)) {
        early_end.readable_since_ms = -1;
        return -1;
    }
    if (early_end.readable_since_ms < 0) early_end.readable_since_ms = now_ms();
    return early_end.readable_since_ms + rx;
}

// A read that hands over at once is done when a tty gave less than was
// asked: that was all it held.  Only a CR at its end still waits for its
// LF.  A network port's decoding may give less while more is waiting.
static int read_ends_at_a_short_read(const char *buffer, uint32_t count) {
    return port_state.read_at_once && port_state.kind == PORT_TTY &&
           !ends_in_cr(buffer, count);
}

// A read that ended when its deadline passed, or when the early end's
// descriptor woke it: which of the two ended it.
static PortRead timed_read_end(Deadline early, int woken_early) {
    if (woken_early || (early >= 0 && ms_left(early) == 0))
        return PORT_READ_ENDED_EARLY;
    return PORT_READ_DONE;
}

static PortRead read_failed(uint32_t gathered, int reason) {
    return end_read_by_failure(gathered, reason) ? PORT_READ_DONE
                                                 : PORT_READ_FAILED;
}

PortRead port_read_chunk(PortHandle handle, char *buffer, uint32_t *count) {
    uint32_t room = *count;
    *count = 0;
    if (port_state.deferred_error != 0) {
        errno = port_state.deferred_error;
        port_state.deferred_error = 0;
        return PORT_READ_FAILED;
    }
    *count = take_held_cr(buffer, room);
    Millis rx = port_state.rx_timeout_ms;
    Deadline early = early_deadline();
    Deadline end = rx == 0 ? -1 : deadline_after(rx);
    if (early >= 0 && early < end) end = early;
    if (*count == 0 && early >= 0 && ms_left(early) == 0)
        return PORT_READ_ENDED_EARLY;
    Deadline deadline = *count > 0 ? gap_deadline(end) : end;
    // A read that would end just after a CR waits one gap more, however it
    // ended, in case its LF is on the way.
    int waited_after_cr = 0;
    int woken_early = 0;
    int wake = early_end_at_once() ? early_end.fd : -1;
    while (*count < room) {
        // A device that never pauses must not hold an interrupted run.
        if (interruption()) return read_failed(*count, EINTR);
        ssize_t got = take_bytes(handle, buffer + *count, room - *count);
        if (got > 0) {
            int short_read = (uint32_t)got < room - *count;
            *count += (uint32_t)got;
            if (short_read && read_ends_at_a_short_read(buffer, *count)) break;
            deadline = gap_deadline(end);
            waited_after_cr = 0;
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            int ready = wait_ready_unless(handle, POLLIN, deadline, wake);
            if (ready == 1) continue;
            if (ready == 2) woken_early = 1;
            if (ready >= 0 && ends_in_cr(buffer, *count) && !waited_after_cr) {
                deadline = deadline_after(read_gap_ms());
                waited_after_cr = 1;
                continue;
            }
            if (ready >= 0) return timed_read_end(early, woken_early);
            got = -1;
        }
        int reason = read_failure_reason(got);
        errno = reason;
        if (is_hang_up(reason) && take_port_back(handle)) return PORT_READ_DONE;
        return read_failed(*count, reason);
    }
    hold_back_cr(handle, buffer, count);
    return PORT_READ_DONE;
}

int port_wait_beside(PortHandle handle, int fd, int *port_ready,
                     int *fd_ready) {
    *port_ready = port_state.deferred_error != 0 || port_state.held_cr ||
                  network_has_pending();
    *fd_ready = 0;
    if (*port_ready) return 1;
    if (interruption()) return 0;
    struct pollfd ready[3] = {
        {handle, POLLIN, 0}, {fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    // -1 with errno on failure; EINTR is not waited through, so that a
    // signal can end the run.
    if (poll(ready, 3, -1) < 0) return 0;
    if (interruption()) return 0;
    *port_ready = ready[0].revents != 0;
    *fd_ready = ready[1].revents != 0;
    return 1;
}

void port_end_reads_on(int fd, int at_once) {
    early_end.fd = fd;
    early_end.at_once = at_once;
    early_end.readable_since_ms = -1;
}

// The receive time-out stays the wait for a first byte.
int port_read_promptly(PortHandle, Millis rx) {
    port_state.read_at_once = 1;
    port_state.rx_timeout_ms = rx;
    return 1;
}

void port_pause(Millis ms) { pause_for(ms); }

void port_wait_for_return(Millis ms, PortNewsSink sink) {
    coming_back.wait_ms = ms;
    coming_back.sink = sink;
}

int port_came_back(void) { return coming_back.came_back; }

long long port_clock_ms(void) { return now_ms(); }

int port_wait_until(int fd, short events, long long deadline) {
    return wait_ready(fd, events, deadline);
}

void port_interrupt(void) {
    int kept = errno;
    interrupted = 1;
    // A full pipe has woken its reader already.
    if (wake_pipe[1] >= 0 && write(wake_pipe[1], "!", 1) < 0) {
    }
    errno = kept;
}
