// Sends on the port of the POSIX port layer, their drain, and the line
// operations that go with a send:
//
//   port_write_text, port_write_bytes: the text handed over, then drained
//     (tx time-out on no progress); a network port's encoded by its
//     protocol, and done once the kernel has it
//   port_drain: what a tty's hardware still holds let out, or a network
//     port's server waited for, once, at the end
//   port_set_dtr, port_set_rts, port_send_break
//   port_came_back: a port that hung up in a send and is back (wait:)
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "port_network.h"
#include "posix_layer.h"

int is_hang_up(int reason) { return reason == EIO; }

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

ssize_t gone_port_answer(void) {
    errno = port_state.gone;
    return -1;
}

// write(2) on the port, whatever its kind.
static ssize_t put_bytes(int fd, const char *text, size_t count) {
    if (port_state.kind != PORT_TTY) return network_send(fd, text, count);
    if (port_state.gone) return gone_port_answer();
    return write(fd, text, count);  // -1 with errno on failure
}

// A port that hung up after the last response was read and before a byte
// of this line went, taken back (wait:), so that the line goes to the
// port that is back instead of being lost.
static int came_back_between_lines(int fd) {
    return errno == EIO && !port_state.output_since_read &&
           port_state.kind == PORT_TTY && take_port_back(fd);
}

// Writes all of the text into the tty, as fast as it takes it.
static int hand_over(int fd, const char *text, size_t left,
                     Progress *progress) {
    while (left > 0) {
        ssize_t put = put_bytes(fd, text, left);  // -1 with errno on failure
        if (put > 0) {
            port_state.output_since_read = 1;
            text += put;
            left -= (size_t)put;
            note_progress(progress);
            continue;
        }
        if (put < 0 && came_back_between_lines(fd)) continue;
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

// How often a send that waits for its text to leave looks at its progress.
static const Millis LOOK_AT_PROGRESS_MS = 100;

// Waits until the text handed to a tty has left it: the kernel driver's
// own wait (tcdrain), in slices that the wake timer cuts, so that the
// stall time-out holds.  The queue count is only a sign: that nothing
// waits, or that something moved.  It is no byte count to sleep on:
// cdc-acm counts each busy write buffer as full, 10240 right after a
// three-byte write.  `whole`: what the hardware still holds too, as a
// line change or a BREAK needs; after a line an empty queue is enough,
// and the hardware is let out before the next line change
// (hardware_holds_output).
static int wait_sent(int fd, Progress *progress, int whole) {
    int queued;
    if (!output_queued(fd, &queued)) return 0;
    port_state.hardware_holds_output = 1;
    for (;;) {
        if (queued == 0 && !whole) return 1;
        int left = ms_left(stall_deadline(progress));
        if (left == 0) return timed_out();
        Millis slice = LOOK_AT_PROGRESS_MS;
        if (left > 0 && (Millis)left < slice) slice = (Millis)left;
        start_wake_timer(slice);
        int drained = tcdrain(fd) == 0;  // -1 on failure
        int reason = errno;
        stop_wake_timer();
        if (drained) {
            port_state.hardware_holds_output = 0;
            return 1;
        }
        errno = reason;
        if (reason != EINTR || interruption()) return 0;
        int before = queued;
        if (!output_queued(fd, &queued)) return 0;
        if (queued < before) note_progress(progress);
    }
}

// A tty's send waits for its text to leave; a network port's is done once
// the kernel has the bytes (let_out).
static int drain(int fd, Progress *progress) {
    return wait_sent(fd, progress, 0);
}

// What the last line left in the hardware, let out before a line change,
// a BREAK or the close: the stall time-out counts from now.
static int let_hardware_out(int fd) {
    if (!port_state.hardware_holds_output) return 1;
    Progress progress = {port_state.tx_timeout_ms, now_ms()};
    return wait_sent(fd, &progress, 1);
}

int port_set_dtr(PortHandle handle, int on) {
    port_state.came_back = 0;
    if (interruption()) return 0;
    if (port_state.kind != PORT_TTY)
        return network_set_dtr(handle, on, port_state.tx_timeout_ms);
    if (!let_hardware_out(handle)) return 0;
    if (set_modem_lines(handle, TIOCM_DTR, on)) return 1;
    return note_failed_change(on ? LINE_DTR_UP : LINE_DTR_DOWN);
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

// A tty's every send has left its queue before it returned: what the
// hardware still holds is let out.  A network port's sends were done once
// the kernel had their bytes; here the server is waited for, once.
int port_drain(PortHandle handle) {
    if (port_state.kind == PORT_TTY) return let_hardware_out(handle);
    if (network_drain(handle, port_state.tx_timeout_ms)) return 1;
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
    if (!let_hardware_out(handle)) return 0;
    if (set_modem_lines(handle, TIOCM_RTS, on)) return 1;
    return note_failed_change(on ? LINE_RTS_UP : LINE_RTS_DOWN);
}

static int set_break(int fd, int on) {
    if (port_state.kind != PORT_TTY)
        return network_set_break(fd, on, port_state.tx_timeout_ms);
    return ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0;  // -1 on failure
}

// A tty whose kernel cannot begin and end a BREAK (QEMU's user mode has
// no TIOCSBRK) times one itself.  A BREAK the tty cannot send at all is
// named in the report.
static int send_break_in_one_call(int fd) {
    if (port_state.kind != PORT_TTY) return 0;
    if (call_is_missing(errno) && send_timed_break(fd, PORT_BREAK_MS))
        return 1;
    return note_failed_change(LINE_BREAK);
}

// The BREAK begins after the text before it has left.  It is ended
// whatever happens, a signal during it included.
int port_send_break(PortHandle handle) {
    port_state.came_back = 0;
    if (interruption()) return 0;
    if (port_state.kind == PORT_TTY && !let_hardware_out(handle)) return 0;
    if (!set_break(handle, 1)) return send_break_in_one_call(handle);
    int held = pause_for(PORT_BREAK_MS);
    int reason = errno;
    int ended = set_break(handle, 0);
    if (held) return ended;
    errno = reason;
    return 0;
}

int port_write_text(PortHandle handle, const char *text) {
    return port_write_bytes(handle, text, strlen(text));
}

int port_write_bytes(PortHandle handle, const void *bytes, size_t left) {
    const char *text = (const char *)bytes;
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

int port_came_back(void) { return port_state.came_back; }
