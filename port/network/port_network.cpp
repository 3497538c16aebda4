// Ports on the network, their two tables of the layer's operations:
// RFC 2217's, over telnet with the COM-PORT-OPTION, and socket://'s, in
// raw bytes.  They share what is the same for both.
//
//   the open: connected (network_connect.cpp), then for RFC 2217 the line
//     set up (network_requests.cpp)
//   the data: reads (RFC 2217's kept data first), sends (RFC 2217's
//     escaped), the drain
//   the lines: DTR, RTS and BREAK (RFC 2217's each after the data sent
//     before it), CTS and the handshake
//   the purge, the close, the open's notice
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "network_parts.h"
#include "port_network.h"
#include "posix_layer.h"
#include "telnet_protocol.h"

NetworkPort network;

// ---- The open

// What a kind does once connected: RFC 2217 negotiates and sets the line.
typedef int (*SetUp)(int fd, uint32_t baud, const LineSettings *line,
                     Millis tx);

static int set_up_rfc2217(int fd, uint32_t baud, const LineSettings *line,
                          Millis tx) {
    return negotiate(fd, tx) && set_up_line(fd, baud, line, tx);
}

static int nothing_to_set_up(int, uint32_t, const LineSettings *, Millis) {
    return 1;
}

// The reads and sends are timed as a tty's.  The wake pipe comes first,
// so that a signal ends the connecting and the set-up at once.
static PortHandle open_on_network(const char *name, uint32_t baud, Millis rx,
                                  Millis tx, const LineSettings *line,
                                  const PortOperations *operations,
                                  SetUp set_up) {
    char host[HOST_MAX], service[SERVICE_MAX];
    open_wake_pipe();
    memset(&network, 0, sizeof network);
    if (!split_address(name, host, service)) return 0;
    int fd = connect_to(host, service, tx);
    if (fd < 0) return 0;
    if (!set_up(fd, baud, line, tx)) {
        close_keeping_errno(fd);
        return 0;
    }
    begin_port_of_kind(operations, network.line_rate, rx, tx);
    return fd;
}

static PortHandle open_rfc2217(const char *name, uint32_t baud, Millis rx,
                               Millis tx, const LineSettings *line) {
    return open_on_network(name, baud, rx, tx, line, &rfc2217_operations,
                           set_up_rfc2217);
}

static PortHandle open_socket_port(const char *name, uint32_t baud, Millis rx,
                                   Millis tx, const LineSettings *line) {
    return open_on_network(name, baud, rx, tx, line, &socket_operations,
                           nothing_to_set_up);
}

// ---- The data

static int has_pending(void) {
    return network.pending_start != network.pending_end;
}

// What arrived while a request waited for its reply comes first.
static ssize_t take_rfc2217(PortHandle handle, char *buffer, size_t room) {
    if (has_pending()) {
        size_t count = network.pending_end - network.pending_start;
        if (count > room) count = room;
        memcpy(buffer, network.pending + network.pending_start, count);
        network.pending_start += count;
        return (ssize_t)count;
    }
    return take_from_server(handle, (unsigned char *)buffer, room);
}

static ssize_t take_raw(PortHandle handle, char *buffer, size_t room) {
    return receive_from_server(handle, (unsigned char *)buffer, room);
}

// The text goes as the server takes it, a piece at a time.
static int send_rfc2217(PortHandle handle, const char *text, size_t left,
                        Progress *progress) {
    static const size_t PIECE = 256;
    unsigned char encoded[2 * PIECE];
    const unsigned char *bytes = (const unsigned char *)text;
    while (left > 0) {
        size_t piece = left < PIECE ? left : PIECE;
        size_t length = telnet_escape(
            bytes, piece, telnet_sends_binary(&network.reader), encoded);
        if (!hand_over(handle, (const char *)encoded, length, progress))
            return 0;
        bytes += piece;
        left -= piece;
    }
    return 1;
}

// Waits until the server has acknowledged every byte sent.
static int wait_acknowledged(PortHandle handle, Millis tx) {
    int queued;
    if (!output_queued(handle, &queued)) return 0;
    long long moved = now_ms();
    while (queued > 0) {
        if (tx != 0 && now_ms() - moved >= (long long)tx) {
            errno = ETIMEDOUT;
            return 0;
        }
        // Once a run, at its end: a short look again costs nothing.
        if (!pause_for(1)) return 0;
        int before = queued;
        if (!output_queued(handle, &queued)) return 0;
        if (queued < before) moved = now_ms();
    }
    return 1;
}

// A send is done once the kernel has its bytes: a line change after it
// asks the server a question first, which keeps the order
// (let_sent_data_go_first), and the end of the run waits here for the
// server, once.
static int drain(PortHandle handle) {
    if (wait_acknowledged(handle, port_state.tx_timeout_ms)) return 1;
    port_state.output_unsent = 1;
    if (errno == ETIMEDOUT) note_cts_at_time_out(handle);
    return 0;
}

// ---- The lines

// ser2net carries out the commands in each read before it writes the
// data that came in the same read, so a line change sent right after
// data could reach the line ahead of it.  A question answered in between
// puts the change in a later read, after that data has gone to the tty.
// A server that does not answer is named for the change it was to make.
static int let_sent_data_go_first(int fd, const char *change, Millis tx) {
    if (!network.sent_since_answer) return 1;
    TelnetRequest request;
    request_dtr_state(&request);
    return ask_server_for_answer(fd, &request, change, tx);
}

static int change_line(int fd, const TelnetRequest *request,
                       const char *change) {
    Millis tx = port_state.tx_timeout_ms;
    return let_sent_data_go_first(fd, change, tx) &&
           ask_server(fd, request, change, tx);
}

static int set_dtr_rfc2217(PortHandle handle, int on) {
    TelnetRequest request;
    request_dtr(&request, on);
    return change_line(handle, &request, on ? "DTR on" : "DTR off");
}

static int set_rts_rfc2217(PortHandle handle, int on) {
    TelnetRequest request;
    request_rts(&request, on);
    return change_line(handle, &request, on ? "RTS on" : "RTS off");
}

static int set_break_rfc2217(PortHandle handle, int on) {
    TelnetRequest request;
    request_break(&request, on);
    if (on) return change_line(handle, &request, "BREAK on");
    // Only its coming counts: ser2net 4.3 answers 6 (BREAK off) with 5
    // while it does end the BREAK.  No data goes out while the BREAK is
    // on, so its end needs no question first.
    return ask_server_for_answer(handle, &request, "BREAK off",
                                 port_state.tx_timeout_ms);
}

static int no_dtr(PortHandle, int) {
    return fail_with(ENOTTY, "%s has no %s line", "socket://", "DTR");
}

static int no_rts(PortHandle, int) {
    return fail_with(ENOTTY, "%s has no %s line", "socket://", "RTS");
}

static int no_break(PortHandle, int) {
    return fail_with(ENOTTY, "%s has no %s", "socket://", "BREAK");
}

// A BREAK whose start failed is no more than that failure.
static int break_not_begun(PortHandle) { return 0; }

static int rts_is_handshake_rfc2217(PortHandle, int *handshake) {
    *handshake = network.flow == COM_FLOW_RTSCTS;
    return 1;
}

static int no_handshake(PortHandle, int *handshake) {
    *handshake = 0;
    return 1;
}

// What the server has sent that no read has taken yet, taken in now (its
// data kept for the reads), so that its latest notifications count.
static void take_waiting(int fd) {
    unsigned char data[4096];
    while (PENDING_MAX - network.pending_end >= sizeof data) {
        ssize_t got = take_from_server(fd, data, sizeof data);
        if (got <= 0) return;
        keep_pending(data, (size_t)got);
    }
}

// As the server's last modem-state notification says.
static int cts_off_rfc2217(PortHandle handle) {
    if (network.flow != COM_FLOW_RTSCTS) return 0;
    take_waiting(handle);
    return network.reader.modem_state >= 0 &&
           !(network.reader.modem_state & MODEM_CTS);
}

static int cts_unknown(PortHandle) { return 0; }

// ---- The purge, the close, the notice

static int purge_rfc2217(PortHandle handle) {
    if (!purge_server(handle, PURGE_BOTH, port_state.tx_timeout_ms)) return 0;
    drop_data_before_purge();
    return 1;
}

// A raw connection has no buffers to ask about, and keeps no data back.
static int purge_raw(PortHandle) { return 1; }

// Drops the server's received data (and what we sent that is still
// there, when `output_unsent`), where it can be asked to, then closes
// the connection.
static void close_connection(PortHandle handle, int ask_for_purge) {
    int output_unsent = port_state.output_unsent;
    Millis tx = port_state.tx_timeout_ms;
    // The close reports nothing: a reason not yet named stays as it was.
    int kept = errno;
    PortFailure unreported = port_failure;
    // Closing with unread data in the socket resets the connection, and
    // what the server had not acknowledged would be lost with it.
    if (!output_unsent) wait_acknowledged(handle, tx);
    if (ask_for_purge)
        purge_server(handle, output_unsent ? PURGE_BOTH : PURGE_RECEIVED, tx);
    port_failure = unreported;
    errno = kept;
    close(handle);  // not retried on EINTR: the descriptor may be gone
}

static void close_rfc2217(PortHandle handle) { close_connection(handle, 1); }

static void close_raw(PortHandle handle) { close_connection(handle, 0); }

// What the open could not do and the session goes on without.
static int open_notice(char *text, size_t size) {
    if (network.notice[0] == 0) return 0;
    snprintf(text, size, "%s", network.notice);
    return 1;
}

// ---- The tables

const PortOperations rfc2217_operations = {
    open_rfc2217,              // open
    send_to_server,            // put
    take_rfc2217,              // take
    send_rfc2217,              // send
    has_pending,               // has_pending
    nothing_held,              // let_out
    drain,                     // drain
    set_dtr_rfc2217,           // set_dtr
    set_rts_rfc2217,           // set_rts
    rts_is_handshake_rfc2217,  // rts_is_handshake
    cts_off_rfc2217,           // cts_off
    set_break_rfc2217,         // set_break
    break_not_begun,           // break_not_begun
    purge_rfc2217,             // purge
    close_rfc2217,             // close
    open_notice,               // open_notice
    0,                         // short_read_is_all
    0,                         // answer_follows_send
    0,                         // comes_back_after_hang_up
};

const PortOperations socket_operations = {
    open_socket_port,  // open
    send_to_server,    // put
    take_raw,          // take
    hand_over,         // send
    has_pending,       // has_pending
    nothing_held,      // let_out
    drain,             // drain
    no_dtr,            // set_dtr
    no_rts,            // set_rts
    no_handshake,      // rts_is_handshake
    cts_unknown,       // cts_off
    no_break,          // set_break
    break_not_begun,   // break_not_begun
    purge_raw,         // purge
    close_raw,         // close
    open_notice,       // open_notice
    0,                 // short_read_is_all
    0,                 // answer_follows_send
    0,                 // comes_back_after_hang_up
};
