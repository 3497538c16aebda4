// Ports on the network: the connection, the RFC 2217 set-up and the
// operations whose meaning differs from a tty's.
//
// Parts: the name ("host:port", "[v6]:port"); failures that name what
// failed; the connection; requests and their replies (data that comes
// meanwhile is kept for the reads); the operations of port_open.cpp and port_io.cpp.
//
// A request waits for its reply up to tx ms (0: for ever); a reply that
// differs from the request, or none, is a refused setting.
#include "port_network.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "posix_layer.h"
#include "telnet_protocol.h"

enum {
    HOST_MAX = 256,
    SERVICE_MAX = 16,
    PENDING_MAX = 65536,
    NOTICE_MAX = 128,
    // How long the open waits for the answers to DTR and RTS on: twice
    // the delayed acknowledgement of a TCP stack, as RFC 2217 suggests.
    MODEM_LINES_WAIT_MS = 500
};

struct NetworkPort {
    PortKind kind;
    TelnetReader reader;
    uint32_t line_rate;
    ComPortFlow flow;  // as the server was asked to set it
    // The server closed the connection: every later send fails at once
    // rather than into a socket that nobody reads.
    int closed;
    // Data went to the server after the last answer it gave.
    int sent_since_answer;
    // Data that came while a request waited for its reply.
    unsigned char pending[PENDING_MAX];
    size_t pending_start;
    size_t pending_end;
    // What the open could not do and the session goes on without (a line
    // that the server did not raise); empty where it did all.
    char notice[NOTICE_MAX];
};

static NetworkPort network;

// ---- Failures that name what failed

struct NetworkFailure {
    int code;
    char text[HOST_MAX + 128];
};

static NetworkFailure failure;

static int fail_with(int code, const char *format, const char *what,
                     const char *why) {
    failure.code = code;
    snprintf(failure.text, sizeof failure.text, format, what, why);
    errno = code;
    return 0;
}

// The reports name the port by its URL: the reason says only what went
// wrong there.
static int fail_for(int code, const char *why) {
    return fail_with(code, "%s%s", why, "");
}

int network_describe_failure(int code, char *reason, size_t size) {
    if (failure.code == 0 || failure.code != code) return 0;
    snprintf(reason, size, "%s", failure.text);
    failure.code = 0;
    return 1;
}

// ---- The name

struct Prefix {
    const char *text;
    PortKind kind;
};

static const Prefix prefixes[] = {{"rfc2217://", PORT_RFC2217},
                                  {"socket://", PORT_SOCKET}};

static const char *after_prefix(const char *name) {
    for (const Prefix &prefix : prefixes) {
        size_t length = strlen(prefix.text);
        if (strncasecmp(name, prefix.text, length) == 0) return name + length;
    }
    return name;
}

PortKind network_port_kind(const char *name) {
    for (const Prefix &prefix : prefixes) {
        if (strncasecmp(name, prefix.text, strlen(prefix.text)) == 0)
            return prefix.kind;
    }
    return PORT_TTY;
}

static int refuse_name(const char *why) {
    return fail_for(EINVAL, why);
}

static int copy_part(char *to, size_t size, const char *from, size_t length) {
    if (length == 0 || length >= size) return 0;
    memcpy(to, from, length);
    to[length] = 0;
    return 1;
}

// The port is a decimal number, 1 to 65535, read here: the resolver would
// take 99999 as 34463, and a name such as "telnet" as that service.
// `service` gets it without leading zeros.
static int read_port_number(const char *text, char *service) {
    if (*text == 0) return refuse_name("not host:port");
    unsigned long number = 0;
    for (const char *digit = text; *digit != 0; digit++) {
        if (*digit < '0' || *digit > '9')
            return refuse_name("port must be a number");
        if (number <= 65535) number = number * 10 + (unsigned long)(*digit - '0');
    }
    if (number < 1 || number > 65535) return refuse_name("port not 1 to 65535");
    snprintf(service, SERVICE_MAX, "%lu", number);
    return 1;
}

// "host:port" or "[address]:port" into its parts.
static int split_address(const char *name, char *host, char *service) {
    const char *address = after_prefix(name);
    if (strchr(address, '?') != 0)
        return refuse_name("options (?...) are not supported");
    const char *colon = strrchr(address, ':');
    const char *host_start = address;
    const char *host_end = colon;
    if (address[0] == '[') {
        const char *close = strchr(address, ']');
        if (close == 0 || close + 1 != colon)
            return refuse_name("not [address]:port");
        host_start = address + 1;
        host_end = close;
    } else if (colon != 0 && memchr(address, ':', (size_t)(colon - address))) {
        return refuse_name("an IPv6 address goes in brackets");
    }
    if (colon == 0 ||
        !copy_part(host, HOST_MAX, host_start, (size_t)(host_end - host_start)))
        return refuse_name("not host:port");
    return read_port_number(colon + 1, service);
}

// ---- The connection

// `ms` from now; 0 is no time limit.
static Deadline request_deadline(Millis ms) {
    return ms == 0 ? -1 : now_ms() + ms;
}

static int connect_within(int fd, const struct addrinfo *address,
                          long long deadline) {
    if (connect(fd, address->ai_addr, address->ai_addrlen) == 0) return 1;
    if (errno != EINPROGRESS) return 0;
    int ready = wait_ready(fd, POLLOUT, deadline);
    if (ready < 0) return 0;
    if (ready == 0) {
        errno = ETIMEDOUT;
        return 0;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return 0;
    errno = error;
    return error == 0;
}

// Non-blocking, closed on exec, above the standard streams, and with
// each line sent at once rather than gathered with the next.
static int open_socket(const struct addrinfo *address) {
    int fd = socket(address->ai_family,
                    address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    address->ai_protocol);  // -1 on failure
    if (fd < 0) return -1;
    if (fd <= 2) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);  // -1 on failure
        int kept = errno;
        close(fd);
        errno = kept;
        fd = moved;
        if (fd < 0) return -1;
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// The first address of the host that takes the connection.
static int connect_to(const char *host, const char *service, Millis tx) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo *found = 0;
    int looked_up = getaddrinfo(host, service, &hints, &found);  // 0 on success
    if (looked_up != 0) {
        const char *why = looked_up == EAI_SYSTEM ? strerror(errno)
                                                  : gai_strerror(looked_up);
        fail_for(EHOSTUNREACH, why);
        return -1;
    }
    long long deadline = request_deadline(tx);
    int fd = -1;
    errno = ECONNREFUSED;
    for (struct addrinfo *address = found; address && fd < 0;
         address = address->ai_next) {
        fd = open_socket(address);
        if (fd >= 0 && !connect_within(fd, address, deadline)) {
            close_keeping_errno(fd);
            fd = -1;
        }
    }
    int reason = errno;
    freeaddrinfo(found);
    errno = reason;  // the system's text says enough: the port is named
    return fd;
}

// ---- Requests and their replies

static int send_all(int fd, const unsigned char *bytes, size_t count,
                    long long deadline) {
    while (count > 0) {
        ssize_t put = network_send(fd, bytes, count);  // -1 with errno
        if (put > 0) {
            bytes += put;
            count -= (size_t)put;
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) return 0;
        int ready = wait_ready(fd, POLLOUT, deadline);
        if (ready < 0) return 0;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return 0;
        }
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

static void keep_pending(const unsigned char *data, size_t count) {
    if (network.pending_start == network.pending_end)
        network.pending_start = network.pending_end = 0;
    size_t room = PENDING_MAX - network.pending_end;
    if (count > room) count = room;
    memcpy(network.pending + network.pending_end, data, count);
    network.pending_end += count;
}

static int closed_by_server(void) {
    network.closed = 1;
    return fail_for(EIO, "connection closed");
}

// One read of the socket through the telnet reader; data goes to
// `data`.  Returns the data bytes, -1 with errno (EAGAIN: nothing yet).
static ssize_t take_from_server(int fd, unsigned char *data, size_t room) {
    ssize_t got = recv(fd, data, room, 0);  // -1 with errno on failure
    if (got == 0) {
        closed_by_server();
        return 0;
    }
    if (got < 0 || network.kind != PORT_RFC2217) return got;
    size_t kept = telnet_take(&network.reader, data, (size_t)got, data);
    if (!send_answers(fd)) return -1;
    if (kept > 0) return (ssize_t)kept;
    errno = EAGAIN;
    return -1;
}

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
        int ready = wait_ready(fd, POLLIN, deadline);
        if (ready < 0) return 0;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return 0;
        }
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
static int ask_server_for_answer(int fd, const TelnetRequest *request,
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
static int ask_server(int fd, const TelnetRequest *request,
                      const char *setting, Millis tx) {
    if (!ask_server_for_answer(fd, request, setting, tx)) return 0;
    if (reply_agrees(request, reply_to(&network.reader, request))) return 1;
    return refused(setting, "it answered otherwise");
}

static int options_settled(const void *) {
    return telnet_options_settled(&network.reader);
}

static int negotiate(int fd, Millis tx) {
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

static const char *const parity_names[] = {"none", "odd", "even", "mark",
                                           "space"};
static const char *const flow_names[] = {"none", "rtscts", "xonxoff"};

static int refuse_value(const char *setting) {
    return fail_with(EINVAL, "%s %s", setting, "cannot be set");
}

int network_set_format(PortHandle handle, int data_bits, char parity,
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

int network_set_flow(PortHandle handle, ComPortFlow flow, Millis tx) {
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
static int set_up_line(int fd, uint32_t baud, const LineSettings *line,
                       Millis tx) {
    TelnetRequest request;
    char speed[32];
    snprintf(speed, sizeof speed, "speed %lu", (unsigned long)baud);
    request_baud_rate(&request, baud);
    if (!ask_server(fd, &request, speed, tx)) return 0;
    network.line_rate = reply_rate(&network.reader.replies[COM_SET_BAUDRATE]);
    int format_given = line != 0 && line->data_bits != 0;
    if (!network_set_format(fd, format_given ? line->data_bits : 8,
                            format_given ? line->parity : 'N',
                            format_given ? line->stop_bits : 1, tx))
        return 0;
    network.flow = requested_flow(line != 0 ? line->flow : FLOW_DEFAULT);
    if (!network_set_flow(fd, network.flow, tx)) return 0;
    if (!raise_modem_lines(fd, tx)) return 0;
    // The masks ask for notifications; ser2net answers them with none.
    request_modem_state_mask(&request, MODEM_CTS | MODEM_DSR | MODEM_CARRIER);
    if (!send_all(fd, request.bytes, request.length, request_deadline(tx)))
        return 0;
    request_line_state_mask(&request, 0);
    if (!send_all(fd, request.bytes, request.length, request_deadline(tx)))
        return 0;
    return network_purge(fd, tx);
}

// ---- The operations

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
    NetworkFailure unreported = failure;
    // Closing with unread data in the socket resets the connection, and
    // what the server had not acknowledged would be lost with it.
    if (!output_unsent) network_drain(handle, tx);
    if (network.kind == PORT_RFC2217)
        purge_server(handle, output_unsent ? PURGE_BOTH : PURGE_RECEIVED, tx);
    failure = unreported;
    errno = kept;
    close(handle);  // not retried on EINTR: the descriptor may be gone
    network.kind = PORT_TTY;
}
