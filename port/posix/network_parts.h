// What the files of the network ports share, and only they include:
//
//   network_connect.cpp    naming and connecting: the failures that name
//                          what failed, the name, the connection
//   network_requests.cpp   the server's side of the talk: requests and
//                          their replies, the RFC 2217 set-up of the line
//   port_network.cpp       the operations (port_network.h), over RFC 2217
//                          or raw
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

// The one network port of a run (port_network.cpp).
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

// The socket connected to the first address of the host that takes the
// connection, within tx ms (0: the system's own time-out); -1 on failure.
int connect_to(const char *host, const char *service, Millis tx);

// ---- network_requests.cpp

// Data taken in ahead of the reads, kept for them.
void keep_pending(const unsigned char *data, size_t count);

// The server closed the connection: marked, and failed with EIO.
int closed_by_server(void);

// One read of the socket (through the telnet reader for RFC 2217); data
// goes to `data`.  Returns the data bytes, 0 where the server closed the
// connection, -1 with errno (EAGAIN: nothing yet).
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

// The line set up as network_open says (port_network.h).
int set_up_line(int fd, uint32_t baud, const LineSettings *line, Millis tx);

#endif
