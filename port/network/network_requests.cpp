// Ports on the network, the server's side of the talk: requests and
// their replies, and the RFC 2217 set-up of the line.
//
//   sends and reads of the socket, raw or through the telnet reader; data
//     that comes while a request waits for its reply is kept for the reads
//   requests and their replies: a request waits for its reply up to tx ms
//     (0: for ever); a reply that differs from the request, or none, is a
//     refused setting
//   the set-up: the telnet options, then speed, format, flow control and
//     the modem lines, as a local port is set up
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "network_parts.h"
#include "posix_layer.h"
#include "telnet_protocol.h"

enum {
    // How long the open waits for the answers to DTR and RTS on: twice
    // the delayed acknowledgement of a TCP stack, as RFC 2217 suggests.
    MODEM_LINES_WAIT_MS = 500
};

// ---- Sends and reads

int closed_by_server(void) {
    network.closed = 1;
    return fail_for(EIO, "connection closed");
}

ssize_t send_to_server(PortHandle handle, const void *bytes, size_t count) {
    // MSG_NOSIGNAL: a closed connection is a failure to report, not a
    // SIGPIPE that would end the run as if the user had asked.
    if (network.closed) {
        closed_by_server();
        return -1;
    }
    ssize_t put = send(handle, bytes, count, MSG_NOSIGNAL);
    if (put > 0) network.sent_since_answer = 1;
    if (put < 0 && (errno == EPIPE || errno == ECONNRESET)) {
        closed_by_server();
        return -1;
    }
    return put;
}

static int send_all(int fd, const unsigned char *bytes, size_t count,
                    long long deadline) {
    while (count > 0) {
        ssize_t put = send_to_server(fd, bytes, count);
        if (put > 0) {
            bytes += put;
            count -= (size_t)put;
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) return 0;
        if (!wait_for_socket(fd, POLLOUT, deadline)) return 0;
    }
    return 1;
}

// What the reader has to say back to the server's option requests.
static int send_answers(int fd) {
    TelnetReader *reader = &network.reader;
    if (reader->answer_length == 0) return 1;
    size_t length = reader->answer_length;
    reader->answer_length = 0;
    return send_all(fd, reader->answer, length, request_deadline(1000));
}

void keep_pending(const unsigned char *data, size_t count) {
    if (network.pending_start == network.pending_end)
        network.pending_start = network.pending_end = 0;
    size_t room = PENDING_MAX - network.pending_end;
    if (count > room) count = room;
    memcpy(network.pending + network.pending_end, data, count);
    network.pending_end += count;
}

ssize_t receive_from_server(int fd, unsigned char *data, size_t room) {
    ssize_t got = recv(fd, data, room, 0);
    if (got == 0) closed_by_server();
    return got;
}

ssize_t take_from_server(int fd, unsigned char *data, size_t room) {
    ssize_t got = receive_from_server(fd, data, room);
    if (got <= 0) return got;
    size_t kept = telnet_take(&network.reader, data, (size_t)got, data);
    if (!send_answers(fd)) return -1;
    if (kept > 0) return (ssize_t)kept;
    errno = EAGAIN;
    return -1;
}

// ---- Requests and their replies

// Reads until `done` says the server has said enough, keeping the data
// that comes meanwhile; fails on time-out, a failure, or a full buffer.
static int read_until(int fd, int (*done)(const void *), const void *context,
                      long long deadline) {
    unsigned char data[4096];
    while (!done(context)) {
        if (network.pending_end >= PENDING_MAX) {
            errno = ENOBUFS;
            return 0;
        }
        ssize_t got = take_from_server(fd, data, sizeof data);
        if (got > 0) {
            keep_pending(data, (size_t)got);
            continue;
        }
        if (got == 0) {
            errno = EIO;
            return 0;
        }
        if (errno != EAGAIN && errno != EINTR) return 0;
        if (done(context)) break;  // the read held commands only
        if (!wait_for_socket(fd, POLLIN, deadline)) return 0;
    }
    return 1;
}

struct AwaitedReply {
    const ComPortReply *reply;
    unsigned count_before;
};

static AwaitedReply await_reply(const TelnetRequest *request) {
    const ComPortReply *reply = reply_to(&network.reader, request);
    AwaitedReply awaited = {reply, reply->count};
    return awaited;
}

static int has_come(const AwaitedReply *awaited) {
    return awaited->reply->count != awaited->count_before;
}

static int reply_came(const void *context) {
    return has_come((const AwaitedReply *)context);
}

static int refused(const char *setting, const char *why) {
    return fail_with(EPROTO, "the server refused %s (%s)", setting, why);
}

// Sends `request` and waits for the server to answer it.
int ask_server_for_answer(int fd, const TelnetRequest *request,
                          const char *setting, Millis tx) {
    long long deadline = request_deadline(tx);
    AwaitedReply awaited = await_reply(request);
    if (!send_all(fd, request->bytes, request->length, deadline)) return 0;
    if (!read_until(fd, reply_came, &awaited, deadline)) {
        if (errno == ETIMEDOUT) return refused(setting, "no answer");
        return 0;
    }
    network.sent_since_answer = 0;
    return 1;
}

// Sends `request` and waits for the server to say it was done.
int ask_server(int fd, const TelnetRequest *request,
               const char *setting, Millis tx) {
    if (!ask_server_for_answer(fd, request, setting, tx)) return 0;
    if (reply_agrees(request, reply_to(&network.reader, request))) return 1;
    return refused(setting, "it answered otherwise");
}

static int options_settled(const void *) {
    return telnet_options_settled(&network.reader);
}

int negotiate(int fd, Millis tx) {
    TelnetRequest opening;
    telnet_reader_start(&network.reader);
    telnet_ask_options(&network.reader, &opening);
    long long deadline = request_deadline(tx);
    if (!send_all(fd, opening.bytes, opening.length, deadline)) return 0;
    if (!read_until(fd, options_settled, 0, deadline)) {
        if (errno == ETIMEDOUT)
            return refused("the telnet options", "no answer");
        return 0;
    }
    if (telnet_com_port_accepted(&network.reader)) return 1;
    return refused("the COM-PORT-OPTION", "not an RFC 2217 server");
}

int purge_server(PortHandle handle, ComPortPurge which, Millis tx) {
    TelnetRequest request;
    request_purge(&request, which);
    return ask_server(handle, &request, "the purge", tx);
}

// What came after the reply, in the same read even, is the device's.
void drop_data_before_purge(void) {
    const ComPortReply *reply = &network.reader.replies[COM_PURGE_DATA];
    size_t after = network.reader.data_seen - reply->data_seen;
    size_t held = network.pending_end - network.pending_start;
    if (after < held) network.pending_start = network.pending_end - after;
}

// ---- The set-up of the line

static const char *const parity_names[] = {"none", "odd", "even", "mark",
                                           "space"};
static const char *const flow_names[] = {"none", "rtscts", "xonxoff"};

static int refuse_value(const char *setting) {
    return fail_with(EINVAL, "%s %s", setting, "cannot be set");
}

// The data format (data bits 5-8, parity N O E M S, stop bits 1 or 2),
// each request waiting up to tx for the server to agree.  A value outside
// those fails (EINVAL).
static int set_format(PortHandle handle, int data_bits, char parity,
                      int stop_bits, Millis tx) {
    TelnetRequest request;
    char setting[32];
    snprintf(setting, sizeof setting, "data size %d", data_bits);
    if (!request_data_size(&request, data_bits)) return refuse_value(setting);
    if (!ask_server(handle, &request, setting, tx)) return 0;
    snprintf(setting, sizeof setting, "parity %c", parity);
    if (!request_parity(&request, parity)) return refuse_value(setting);
    const char *name = parity_names[request.value[0] - 1];
    snprintf(setting, sizeof setting, "parity %s", name);
    if (!ask_server(handle, &request, setting, tx)) return 0;
    snprintf(setting, sizeof setting, "stop size %d", stop_bits);
    if (!request_stop_size(&request, stop_bits)) return refuse_value(setting);
    return ask_server(handle, &request, setting, tx);
}

// The flow control both ways.
static int set_flow(PortHandle handle, ComPortFlow flow, Millis tx) {
    TelnetRequest request;
    char setting[40];
    snprintf(setting, sizeof setting, "flow control %s", flow_names[flow]);
    request_outbound_flow(&request, flow);
    if (!ask_server(handle, &request, setting, tx)) return 0;
    snprintf(setting, sizeof setting, "inbound flow control %s",
             flow_names[flow]);
    request_inbound_flow(&request, flow);
    // Only its coming counts: ser2net 4.3 answers 15 (XON/XOFF) with 16
    // and 16 (hardware) with 14 while its line keeps, both ways, the flow
    // control that the outbound request set.
    return ask_server_for_answer(handle, &request, setting, tx);
}

// The flow control a port layer's choice asks of the server: none unless
// "flow:" says otherwise, as on a local port.
static ComPortFlow requested_flow(FlowControl flow) {
    if (flow == FLOW_RTSCTS) return COM_FLOW_RTSCTS;
    if (flow == FLOW_XONXOFF) return COM_FLOW_XONXOFF;
    return COM_FLOW_NONE;
}

// DTR and RTS, both asked for at once and their answers awaited together
// for a short while: a server whose tty has no modem lines (a pty) never
// answers, and the line works without them.
struct ModemLinesAsked {
    TelnetRequest requests[2];
    AwaitedReply awaited[2];
};

static int modem_lines_answered(const void *context) {
    const ModemLinesAsked *asked = (const ModemLinesAsked *)context;
    return has_come(&asked->awaited[0]) && has_come(&asked->awaited[1]);
}

static const char *modem_line_refusal(const ModemLinesAsked *asked, int i) {
    if (!has_come(&asked->awaited[i])) return "no answer";
    if (!reply_agrees(&asked->requests[i], asked->awaited[i].reply))
        return "it answered otherwise";
    return 0;
}

// One line on what was not done: "the server refused DTR on and RTS on
// (no answer); going on without them".
static void note_modem_lines(const ModemLinesAsked *asked) {
    const char *dtr = modem_line_refusal(asked, 0);
    const char *rts = modem_line_refusal(asked, 1);
    const char *going_on = "; going on without";
    if (dtr && rts && strcmp(dtr, rts) == 0)
        snprintf(network.notice, sizeof network.notice,
                 "the server refused DTR on and RTS on (%s)%s them", dtr,
                 going_on);
    else if (dtr && rts)
        snprintf(network.notice, sizeof network.notice,
                 "the server refused DTR on (%s) and RTS on (%s)%s them", dtr,
                 rts, going_on);
    else if (dtr || rts)
        snprintf(network.notice, sizeof network.notice,
                 "the server refused %s (%s)%s it", dtr ? "DTR on" : "RTS on",
                 dtr ? dtr : rts, going_on);
}

static int raise_modem_lines(int fd, Millis tx) {
    ModemLinesAsked asked;
    request_dtr(&asked.requests[0], 1);
    request_rts(&asked.requests[1], 1);
    Millis wait = MODEM_LINES_WAIT_MS;
    if (tx != 0 && tx < wait) wait = tx;
    long long deadline = request_deadline(wait);
    for (int i = 0; i < 2; i++) {
        asked.awaited[i] = await_reply(&asked.requests[i]);
        if (!send_all(fd, asked.requests[i].bytes, asked.requests[i].length,
                      deadline))
            return 0;
    }
    if (!read_until(fd, modem_lines_answered, &asked, deadline) &&
        errno != ETIMEDOUT)
        return 0;
    note_modem_lines(&asked);
    return 1;
}

// Speed first, then the format (8N1 unless "format:" says otherwise) and
// the flow control, then the modem lines, as a local port is set up;
// then what came before is dropped.
int set_up_line(int fd, uint32_t baud, const LineSettings *line,
                Millis tx) {
    TelnetRequest request;
    char speed[32];
    snprintf(speed, sizeof speed, "speed %lu", (unsigned long)baud);
    request_baud_rate(&request, baud);
    if (!ask_server(fd, &request, speed, tx)) return 0;
    network.line_rate = reply_rate(&network.reader.replies[COM_SET_BAUDRATE]);
    int format_given = line != 0 && line->data_bits != 0;
    if (!set_format(fd, format_given ? line->data_bits : 8,
                            format_given ? line->parity : 'N',
                            format_given ? line->stop_bits : 1, tx))
        return 0;
    network.flow = requested_flow(line != 0 ? line->flow : FLOW_DEFAULT);
    if (!set_flow(fd, network.flow, tx)) return 0;
    if (!raise_modem_lines(fd, tx)) return 0;
    // The masks ask for notifications; ser2net answers them with none.
    request_modem_state_mask(&request, MODEM_CTS | MODEM_DSR | MODEM_CARRIER);
    if (!send_all(fd, request.bytes, request.length, request_deadline(tx)))
        return 0;
    request_line_state_mask(&request, 0);
    if (!send_all(fd, request.bytes, request.length, request_deadline(tx)))
        return 0;
    if (!purge_server(fd, PURGE_BOTH, tx)) return 0;
    drop_data_before_purge();
    return 1;
}
