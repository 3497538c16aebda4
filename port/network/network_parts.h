// The room of the network ports, beside the POSIX layer's tty; what its
// files share, and only they include.  Its calls run one way, down this
// list:
//
//   port_network.cpp       the two tables of operations (port_network.h),
//                          RFC 2217's and socket://'s, and their open
//   network_requests.cpp   the server's side of the talk: sends and reads
//                          through the telnet reader, requests and their
//                          replies, the RFC 2217 set-up of the line
//   network_connect.cpp    naming and connecting: the failures that name
//                          what failed, the name, the connection
//   telnet_protocol.cpp    the telnet reader of what the server sends,
//                          with no socket; com_port_option.cpp the
//                          COM-PORT-OPTION requests and what their replies
//                          say; telnet_bytes.h the bytes both name
//
// Each is built on the layer's waits and record (posix_layer.h).
#ifndef SERCON_NETWORK_PARTS_H
#define SERCON_NETWORK_PARTS_H

#include <stddef.h>
#include <sys/types.h>

#include "posix_layer.h"
#include "telnet_protocol.h"

enum {
    HOST_MAX = 256,
    SERVICE_MAX = 16,
    PENDING_MAX = 65536,
    NOTICE_MAX = 128
};

// The one network port of a run, beside the layer's record (port_state):
// what its kind's operations keep (port_network.cpp).
struct NetworkPort {
    TelnetReader reader;  // RFC 2217's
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

extern NetworkPort network;

// ---- network_connect.cpp

// Each records the failure's text (`format` with `what` and `why`; for
// fail_for, `why` alone), sets errno to `code` and returns 0.
int fail_with(int code, const char *format, const char *what,
              const char *why);
int fail_for(int code, const char *why);

// "host:port" or "[address]:port", after the URL's scheme, into its parts:
// `host` holds HOST_MAX bytes, `service` SERVICE_MAX (the port number
// without leading zeros).  Zero, with the reason, for a name that is not
// one.
int split_address(const char *name, char *host, char *service);

// A deadline `ms` from now; 0 is no time limit.
Deadline request_deadline(Millis ms);

// Waits until the socket is ready for `events` (or hung up, or in error:
// the next call says which); zero on failure or interruption, with errno,
// ETIMEDOUT where the deadline passed first.
int wait_for_socket(int fd, short events, Deadline deadline);

// The socket connected to the first address of the host that takes the
// connection, within tx ms (0: the system's own time-out); -1 on failure.
int connect_to(const char *host, const char *service, Millis tx);

// ---- network_requests.cpp

// Data taken in ahead of the reads, kept for them.
void keep_pending(const unsigned char *data, size_t count);

// As write(2) on the socket; a connection the server closed fails with
// EIO (and is marked so), as a hang-up does on a tty.
ssize_t send_to_server(PortHandle handle, const void *bytes, size_t count);

// One read of the socket, as read(2): data to `data`, the bytes as they
// came; 0 where the server closed the connection (marked so).
ssize_t receive_from_server(int fd, unsigned char *data, size_t room);

// One read of the socket through the telnet reader (RFC 2217): its data
// to `data`, the reader's answers sent.  Returns the data bytes, 0 where
// the server closed the connection, -1 with errno (EAGAIN: nothing yet,
// also where the read held commands only).
ssize_t take_from_server(int fd, unsigned char *data, size_t room);

// Sends `request` and waits up to tx ms for the server to answer it
// (ask_server_for_answer) and to say it was done (ask_server); a setting
// the server does not answer or answers otherwise is refused by name.
int ask_server_for_answer(int fd, const TelnetRequest *request,
                          const char *setting, Millis tx);
int ask_server(int fd, const TelnetRequest *request, const char *setting,
               Millis tx);

// The telnet options, until the server has taken the COM-PORT-OPTION.
int negotiate(int fd, Millis tx);

// The line set up as RFC 2217's open says (port_network.h).
int set_up_line(int fd, uint32_t baud, const LineSettings *line, Millis tx);

// Asks the server to purge `which` of its buffers, waiting up to tx.
int purge_server(PortHandle handle, ComPortPurge which, Millis tx);

// What came before the server's reply to the purge went with its
// buffers: dropped from the data kept for the reads.
void drop_data_before_purge(void);

#endif
