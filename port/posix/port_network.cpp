// Ports on the network, the operations that port_open.cpp, port_send.cpp
// and port_read.cpp hand over, over telnet with the COM-PORT-OPTION
// (RFC 2217) or in raw bytes (socket://):
//
//   network_open: connected (network_connect.cpp), then for RFC 2217 the
//     line set up (network_requests.cpp)
//   network_read, network_send, network_encode: the data, kept data first
//   network_set_dtr, network_set_rts, network_set_break, network_cts_off:
//     the lines, each change after the data sent before it
//   network_purge, network_drain, network_close
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network_parts.h"
#include "port_network.h"
#include "posix_layer.h"
#include "telnet_protocol.h"

NetworkPort network;

PortHandle network_open(const char *name, PortKind kind, uint32_t baud,
                        Millis tx, const LineSettings *line) {
    char host[HOST_MAX], service[SERVICE_MAX];
    memset(&network, 0, sizeof network);
    network.kind = kind;
    if (!split_address(name, host, service)) return 0;
    int fd = connect_to(host, service, tx);
    if (fd < 0) return 0;
    if (kind == PORT_RFC2217 && (!negotiate(fd, tx) || !set_up_line(fd, baud, line, tx))) {
        close_keeping_errno(fd);
        return 0;
    }
    return fd;
}

uint32_t network_line_rate(void) { return network.line_rate; }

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

int network_cts_off(PortHandle handle) {
    if (network.kind != PORT_RFC2217 || network.flow != COM_FLOW_RTSCTS)
        return 0;
    take_waiting(handle);
    return network.reader.modem_state >= 0 &&
           !(network.reader.modem_state & MODEM_CTS);
}

int network_has_pending(void) {
    return network.pending_start != network.pending_end;
}

ssize_t network_read(PortHandle handle, char *buffer, size_t room) {
    if (network_has_pending()) {
        size_t count = network.pending_end - network.pending_start;
        if (count > room) count = room;
        memcpy(buffer, network.pending + network.pending_start, count);
        network.pending_start += count;
        return (ssize_t)count;
    }
    return take_from_server(handle, (unsigned char *)buffer, room);
}

ssize_t network_send(PortHandle handle, const void *bytes, size_t count) {
    // MSG_NOSIGNAL: a closed connection is a failure to report, not a
    // SIGPIPE that would end the run as if the user had asked.
    if (network.closed) {
        closed_by_server();
        return -1;
    }
    ssize_t put = send(handle, bytes, count, MSG_NOSIGNAL);  // -1 with errno
    if (put > 0) network.sent_since_answer = 1;
    if (put < 0 && (errno == EPIPE || errno == ECONNRESET)) {
        closed_by_server();
        return -1;
    }
    return put;
}

size_t network_encode(const char *text, size_t count, unsigned char *out) {
    const unsigned char *bytes = (const unsigned char *)text;
    if (network.kind == PORT_RFC2217)
        return telnet_escape(bytes, count,
                             telnet_sends_binary(&network.reader), out);
    memcpy(out, bytes, count);
    return count;
}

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
                       const char *change, Millis tx) {
    return let_sent_data_go_first(fd, change, tx) &&
           ask_server(fd, request, change, tx);
}

int network_set_dtr(PortHandle handle, int on, Millis tx) {
    if (network.kind != PORT_RFC2217)
        return fail_with(ENOTTY, "%s has no %s line", "socket://", "DTR");
    TelnetRequest request;
    request_dtr(&request, on);
    return change_line(handle, &request, on ? "DTR on" : "DTR off", tx);
}

int network_set_rts(PortHandle handle, int on, Millis tx) {
    if (network.kind != PORT_RFC2217)
        return fail_with(ENOTTY, "%s has no %s line", "socket://", "RTS");
    TelnetRequest request;
    request_rts(&request, on);
    return change_line(handle, &request, on ? "RTS on" : "RTS off", tx);
}

int network_rts_is_handshake(void) {
    return network.kind == PORT_RFC2217 && network.flow == COM_FLOW_RTSCTS;
}

int network_set_break(PortHandle handle, int on, Millis tx) {
    if (network.kind != PORT_RFC2217)
        return fail_with(ENOTTY, "%s has no %s", "socket://", "BREAK");
    TelnetRequest request;
    request_break(&request, on);
    if (on) return change_line(handle, &request, "BREAK on", tx);
    // Only its coming counts: ser2net 4.3 answers 6 (BREAK off) with 5
    // while it does end the BREAK.  No data goes out while the BREAK is
    // on, so its end needs no question first.
    return ask_server_for_answer(handle, &request, "BREAK off", tx);
}

static int purge_server(PortHandle handle, ComPortPurge which, Millis tx) {
    TelnetRequest request;
    request_purge(&request, which);
    return ask_server(handle, &request, "the purge", tx);
}

// What came before the server's reply to the purge went with its
// buffers; what came after it, in the same read even, is the device's.
static void drop_data_before_purge(void) {
    const ComPortReply *reply = &network.reader.replies[COM_PURGE_DATA];
    size_t after = network.reader.data_seen - reply->data_seen;
    size_t held = network.pending_end - network.pending_start;
    if (after < held) network.pending_start = network.pending_end - after;
}

int network_purge(PortHandle handle, Millis tx) {
    if (network.kind == PORT_RFC2217 && !purge_server(handle, PURGE_BOTH, tx))
        return 0;
    drop_data_before_purge();
    return 1;
}

// A socket's send queue holds what the server has not acknowledged.
static int unacknowledged(int fd, int *queued) {
    return ioctl(fd, TIOCOUTQ, queued) == 0;  // -1 on failure
}

int network_drain(PortHandle handle, Millis tx) {
    int queued;
    if (!unacknowledged(handle, &queued)) return 0;
    long long moved = now_ms();
    while (queued > 0) {
        if (tx != 0 && now_ms() - moved >= (long long)tx) {
            errno = ETIMEDOUT;
            return 0;
        }
        // Once a run, at its end: a short look again costs nothing.
        if (!pause_for(1)) return 0;
        int before = queued;
        if (!unacknowledged(handle, &queued)) return 0;
        if (queued < before) moved = now_ms();
    }
    return 1;
}

int network_open_notice(char *text, size_t size) {
    if (network.notice[0] == 0) return 0;
    snprintf(text, size, "%s", network.notice);
    return 1;
}

void network_close(PortHandle handle, int output_unsent, Millis tx) {
    if (handle <= 0) return;
    // The close reports nothing: a reason not yet named stays as it was.
    int kept = errno;
    PortFailure unreported = port_failure;
    // Closing with unread data in the socket resets the connection, and
    // what the server had not acknowledged would be lost with it.
    if (!output_unsent) network_drain(handle, tx);
    if (network.kind == PORT_RFC2217)
        purge_server(handle, output_unsent ? PURGE_BOTH : PURGE_RECEIVED, tx);
    port_failure = unreported;
    errno = kept;
    close(handle);  // not retried on EINTR: the descriptor may be gone
    network.kind = PORT_TTY;
}
