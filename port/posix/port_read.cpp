// Reads on the port of the POSIX port layer, and the waits beside them:
//
//   port_read_chunk: up to the receive time-out for a first byte, then to
//     a pause of a few character times; a CR at its end waits for its LF;
//     its early end (port_end_reads_on); port_read_promptly
//   port_wait_beside: the port and another descriptor watched at once
//   port_wait_for_input: another descriptor waited for, while a tty that
//     hangs up meanwhile is taken back or let go
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "posix_layer.h"

// A hang-up (a pty whose other end closed, an adapter pulled) is a read of
// 0 bytes: the kernel gives no errno for it, so it is named EIO, as the
// kernel names a write on such a tty.
static int read_failure_reason(ssize_t got) { return got == 0 ? EIO : errno; }

ssize_t tty_take(PortHandle handle, char *buffer, size_t room) {
    if (port_state.gone) return gone_port_answer();
    return read(handle, buffer, room);
}

int tty_has_pending(void) { return 0; }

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

static int readable(int fd) {
    struct pollfd input = {fd, POLLIN, 0};
    return poll(&input, 1, 0) > 0;
}

// Without a receive time-out the line is never quiet for one; there the
// early end, where it is to be at once, needs no time, only the wake.
static int early_end_at_once(void) {
    const EarlyEnd *early = &port_state.early_end;
    return early->fd >= 0 && early->at_once && port_state.rx_timeout_ms == 0;
}

// When a read that begins now ends early: the receive time-out after the
// first read that found the descriptor readable.  -1 where it does not,
// or not by the clock.
static Deadline early_deadline(void) {
    Millis rx = port_state.rx_timeout_ms;
    EarlyEnd *early = &port_state.early_end;
    if (early->fd < 0 || rx == 0) return -1;
    if (!readable(early->fd)) {
        early->readable_since_ms = -1;
        return -1;
    }
    if (early->readable_since_ms < 0) early->readable_since_ms = now_ms();
    return early->readable_since_ms + rx;
}

// A read that hands over at once is done when the port gave less than was
// asked and that was all it held (short_read_is_all).  Only a CR at its
// end still waits for its LF.
static int read_ends_at_a_short_read(const char *buffer, uint32_t count) {
    return port_state.read_at_once &&
           port_state.operations->short_read_is_all &&
           !ends_in_cr(buffer, count);
}

// A read that ended when its deadline passed, or when the early end's
// descriptor woke it: which of the two ended it.
static PortRead timed_read_end(Deadline early, int woken_early) {
    if (woken_early || (early >= 0 && ms_left(early) == 0))
        return PORT_READ_ENDED_EARLY;
    return PORT_READ_DONE;
}

// A read that has nothing yet, as a tty's read would say it.
static ssize_t nothing_yet(void) {
    errno = EAGAIN;
    return -1;
}

PortRead port_read_chunk(PortHandle handle, char *buffer, uint32_t *count) {
    uint32_t room = *count;
    *count = 0;
    // Right after a send a tty's answer has rarely come yet: the first
    // read would only say so, and the wait for it comes first.
    int wait_first = port_state.output_since_read &&
                     port_state.operations->answer_follows_send;
    port_state.output_since_read = 0;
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
    int wake = early_end_at_once() ? port_state.early_end.fd : -1;
    while (*count < room) {
        // A device that never pauses must not hold an interrupted run.
        if (interruption()) return read_failed(*count, EINTR);
        ssize_t got = wait_first && *count == 0
                          ? nothing_yet()
                          : port_state.operations->take(
                                handle, buffer + *count, room - *count);
        wait_first = 0;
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
                  port_state.operations->has_pending();
    *fd_ready = 0;
    if (*port_ready) return 1;
    return wait_either(handle, POLLIN, fd, port_ready, fd_ready);
}

int port_wait_for_input(PortHandle handle, int fd) {
    for (;;) {
        int hung_up = 0;
        int input_ready = 0;
        // Asked for no event, poll() still says POLLHUP and POLLERR; what
        // the device says unasked waits for the next line's read.
        int watched = port_state.operations->comes_back_after_hang_up &&
                      !port_state.gone;
        if (!wait_either(watched ? handle : -1, 0, fd, &hung_up, &input_ready))
            return 0;
        if (input_ready) return 1;
        if (!hung_up) continue;
        errno = EIO;  // the hang-up's, as a read or write would meet it
        if (!take_port_back(handle)) let_dead_port_go(handle);
    }
}

void port_end_reads_on(int fd, int at_once) {
    port_state.early_end.fd = fd;
    port_state.early_end.at_once = at_once;
    port_state.early_end.readable_since_ms = -1;
}

// The receive time-out stays the wait for a first byte.
int port_read_promptly(PortHandle, Millis rx) {
    port_state.read_at_once = 1;
    port_state.rx_timeout_ms = rx;
    return 1;
}
