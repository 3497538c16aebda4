// Read, write and drain on the port of the POSIX port layer, and the
// line operations that go with a send:
//
//   port_write_text: the text handed over, then drained (tx time-out on
//     no progress); a network port's encoded by its protocol, and done
//     once the kernel has it
//   port_drain: a network port's server waited for, once, at the end
//   port_read_chunk: up to the receive time-out for a first byte, then to
//     a pause of a few character times; its early end (port_end_reads_on)
//   port_wait_beside: the port and another descriptor watched at once
//   port_set_dtr, port_set_rts, port_send_break
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "port_network.h"
#include "posix_layer.h"

// A hang-up (a pty whose other end closed, an adapter pulled) is a read of
// 0 bytes: the kernel gives no errno for it, so it is named EIO, as the
// kernel names a write on such a tty.
static int read_failure_reason(ssize_t got) { return got == 0 ? EIO : errno; }

static int is_hang_up(int reason) { return reason == EIO; }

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
    uint32_t rate = port_state.line_rate;
    if (rate == 0) return 10;
    unsigned long long ms = (unsigned long long)queued * 10000u / rate + 1;
    return ms > 1000 ? 1000 : (Millis)ms;
}

// Lets the kernel driver send what its hardware still holds once the
// queue is empty, for at most the rest of the stall time-out (the emptying
// was the last progress); a tx of 0 waits for ever.
static int drain_hardware(int fd, Deadline deadline) {
    for (;;) {
        int left = ms_left(deadline);
        if (left == 0) return timed_out();
        if (left > 0) start_wake_timer((Millis)left);
        int drained = tcdrain(fd) == 0;  // -1 on failure
        int reason = errno;
        if (left > 0) stop_wake_timer();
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
    return drain_hardware(fd, stall_deadline(progress));
}

int port_set_dtr(PortHandle handle, int on) {
    port_state.came_back = 0;
    if (interruption()) return 0;
    if (port_state.kind != PORT_TTY)
        return network_set_dtr(handle, on, port_state.tx_timeout_ms);
    return set_modem_lines(handle, TIOCM_DTR, on);
}

// A send that ran out of time on a line whose CTS handshake holds it
// while the port says CTS is off: the report says so, since the likely
// cause is a line without CTS.  Where the port cannot tell, nothing.
static int cts_is_off(int fd) {
    if (port_state.kind != PORT_TTY) return network_cts_off(fd);
    struct termios line;
    int lines = 0;
    int handshake = tcgetattr(fd, &line) == 0 && (line.c_cflag & CRTSCTS);
    return handshake && ioctl(fd, TIOCMGET, &lines) == 0 &&
           !(lines & TIOCM_CTS);  // -1 on failure
}

static void note_cts_at_time_out(int fd) {
    note_cts_off_at_time_out(cts_is_off(fd));
    errno = ETIMEDOUT;
}

// A tty's every send has drained before it returned: nothing is left to
// let out.  A network port's sends were done once the kernel had their
// bytes; here the server is waited for, once.
int port_drain(PortHandle handle) {
    if (port_state.kind == PORT_TTY ||
        network_drain(handle, port_state.tx_timeout_ms))
        return 1;
    port_state.output_unsent = 1;
    if (errno == ETIMEDOUT) note_cts_at_time_out(handle);
    return 0;
}

// A network port's send is done once the kernel has taken the bytes: a
// line change after it asks the server a question first, which keeps
// the order (port_network.cpp), and the end of the run waits for the
// server (port_drain).  A tty's send waits for the line.
static int let_out(int fd, Progress *progress) {
    if (port_state.kind != PORT_TTY) return 1;
    return drain(fd, progress);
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
    port_state.came_back = 1;
    errno = EIO;
    return 0;
}

// With CRTSCTS the kernel driver raises and lowers RTS itself to hold the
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
    port_state.came_back = 0;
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

// A tty whose kernel cannot begin and end a BREAK (QEMU's user mode has
// no TIOCSBRK) times one itself.
static int send_break_in_one_call(int fd) {
    if (port_state.kind != PORT_TTY || !call_is_missing(errno)) return 0;
    return send_timed_break(fd, PORT_BREAK_MS);
}

// Every send has drained before it returns, so the BREAK begins after
// the text before it has left.  It is ended whatever happens, a signal
// during it included.
int port_send_break(PortHandle handle) {
    port_state.came_back = 0;
    if (interruption()) return 0;
    if (!set_break(handle, 1)) return send_break_in_one_call(handle);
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
    port_state.came_back = 0;
    int handed = port_state.kind != PORT_TTY
                     ? hand_over_encoded(handle, text, left, &progress)
                     : hand_over(handle, text, left, &progress);
    if (!handed || !let_out(handle, &progress)) {
        if (errno == ETIMEDOUT) note_cts_at_time_out(handle);
        return send_cut_short(handle);
    }
    port_state.output_unsent = 0;
    return 1;
}

// A failure that ended a read: what the read had gathered is delivered
// now and the failure is kept for the next read.
static PortRead read_failed(uint32_t gathered, int reason) {
    if (gathered == 0) {
        errno = reason;
        return PORT_READ_FAILED;
    }
    port_state.deferred_error = reason;
    return PORT_READ_DONE;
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

// A descriptor whose being readable ends the reads early
// (port_end_reads_on), and since when a read has found it so, -1 while
// none has.
struct EarlyEnd {
    int fd;  // -1: none
    int at_once;
    long long readable_since_ms;
};

static EarlyEnd early_end = {-1, 0, -1};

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
                  (port_state.kind != PORT_TTY && network_has_pending());
    *fd_ready = 0;
    if (*port_ready) return 1;
    return wait_either(handle, fd, port_ready, fd_ready);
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

int port_came_back(void) { return port_state.came_back; }
