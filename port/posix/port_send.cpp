// Sends on the port of the POSIX port layer, their drain, and the line
// operations that go with a send:
//
//   port_write_text, port_write_bytes: the text handed over (hand_over)
//     and let out as the port's table says (tx time-out on no progress)
//   port_drain: what the port still holds let out, once, at the end
//   port_set_dtr, port_set_rts, port_send_break
//   port_came_back: a port that hung up in a send and is back (wait:)
//   a tty's own: its write, the wait for its output queue and hardware,
//     its modem lines and BREAK
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "posix_layer.h"

int is_hang_up(int reason) { return reason == EIO; }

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

ssize_t tty_put(PortHandle handle, const void *bytes, size_t count) {
    if (port_state.gone) return gone_port_answer();
    return write(handle, bytes, count);
}

// A port that hung up after the last response was read and before a byte
// of this line went, taken back (wait:), so that the line goes to the
// port that is back instead of being lost.
static int came_back_between_lines(int fd) {
    return errno == EIO && !port_state.output_since_read && take_port_back(fd);
}

int hand_over(int fd, const char *text, size_t left, Progress *progress) {
    while (left > 0) {
        ssize_t put = port_state.operations->put(fd, text, left);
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

int output_queued(int fd, int *queued) {
    return ioctl(fd, TIOCOUTQ, queued) == 0;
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
        int drained = tcdrain(fd) == 0;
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

// A tty's send waits for its text to leave the output queue.
int tty_send(PortHandle handle, const char *text, size_t count,
             Progress *progress) {
    return hand_over(handle, text, count, progress) &&
           wait_sent(handle, progress, 0);
}

// What the last line left in the hardware, let out before a line change,
// a BREAK or the close: the stall time-out counts from now.  Also a tty's
// drain: its every send has left the queue before it returned.
int tty_let_out(PortHandle fd) {
    if (!port_state.hardware_holds_output) return 1;
    Progress progress = {port_state.tx_timeout_ms, now_ms()};
    return wait_sent(fd, &progress, 1);
}

int nothing_held(PortHandle) { return 1; }

int port_set_dtr(PortHandle handle, int on) {
    port_state.came_back = 0;
    if (interruption()) return 0;
    const PortOperations *operations = port_state.operations;
    return operations->let_out(handle) && operations->set_dtr(handle, on);
}

int tty_set_dtr(PortHandle handle, int on) {
    if (set_modem_lines(handle, TIOCM_DTR, on)) return 1;
    return note_failed_change(on ? LINE_DTR_UP : LINE_DTR_DOWN);
}

// A send that ran out of time on a line whose CTS handshake holds it
// while the port says CTS is off: the report says so, since the likely
// cause is a line without CTS.  Where the port cannot tell, nothing.
int tty_cts_off(PortHandle fd) {
    struct termios line;
    int lines = 0;
    int handshake = tcgetattr(fd, &line) == 0 && (line.c_cflag & CRTSCTS);
    return handshake && ioctl(fd, TIOCMGET, &lines) == 0 &&
           !(lines & TIOCM_CTS);
}

void note_cts_at_time_out(PortHandle handle) {
    note_cts_off_at_time_out(port_state.operations->cts_off(handle));
    errno = ETIMEDOUT;
}

int port_drain(PortHandle handle) {
    return port_state.operations->drain(handle);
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
int tty_rts_is_handshake(PortHandle fd, int *handshake) {
    struct termios line;
    if (tcgetattr(fd, &line) != 0) return 0;  // 0 on success
    *handshake = (line.c_cflag & CRTSCTS) != 0;
    return 1;
}

int port_set_rts(PortHandle handle, int on) {
    port_state.came_back = 0;
    if (interruption()) return 0;
    const PortOperations *operations = port_state.operations;
    int handshake;
    if (!operations->rts_is_handshake(handle, &handshake)) return 0;
    if (handshake) return refuse_rts();
    return operations->let_out(handle) && operations->set_rts(handle, on);
}

int tty_set_rts(PortHandle handle, int on) {
    if (set_modem_lines(handle, TIOCM_RTS, on)) return 1;
    return note_failed_change(on ? LINE_RTS_UP : LINE_RTS_DOWN);
}

int tty_set_break(PortHandle fd, int on) {
    return ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0;
}

// A tty whose kernel cannot begin and end a BREAK (QEMU's user mode has
// no TIOCSBRK) times one itself.  A BREAK the tty cannot send at all is
// named in the report.
int tty_break_not_begun(PortHandle fd) {
    if (call_is_missing(errno) && send_timed_break(fd, PORT_BREAK_MS))
        return 1;
    return note_failed_change(LINE_BREAK);
}

// The BREAK begins after the text before it has left.  It is ended
// whatever happens, a signal during it included.
int port_send_break(PortHandle handle) {
    port_state.came_back = 0;
    if (interruption()) return 0;
    const PortOperations *operations = port_state.operations;
    if (!operations->let_out(handle)) return 0;
    if (!operations->set_break(handle, 1))
        return operations->break_not_begun(handle);
    int held = pause_for(PORT_BREAK_MS);
    int reason = errno;
    int ended = operations->set_break(handle, 0);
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
    if (!port_state.operations->send(handle, text, left, &progress)) {
        if (errno == ETIMEDOUT) note_cts_at_time_out(handle);
        return send_cut_short(handle);
    }
    port_state.output_unsent = 0;
    return 1;
}

int port_came_back(void) { return port_state.came_back; }
