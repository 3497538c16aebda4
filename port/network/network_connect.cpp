// Ports on the network, naming and connecting: the name a port is given
// and the connection to its server.
//
//   the failures that name what failed (a host, a setting), kept for the
//     reports in the layer's one record (port_failures.cpp)
//   the name: the URL's scheme (network_schemes.h), "host:port" or
//     "[v6]:port", and the port number, checked here rather than by the
//     resolver
//   the connection: the host resolved, and its first address that takes
//     the connection within the time-out
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network_parts.h"
#include "network_schemes.h"
#include "port_network.h"
#include "posix_layer.h"

// ---- Failures that name what failed

int fail_with(int code, const char *format, const char *what,
              const char *why) {
    return note_failure(code, format, what, why);
}

// The reports name the port by its URL: the reason says only what went
// wrong there.
int fail_for(int code, const char *why) {
    return fail_with(code, "%s%s", why, "");
}

// ---- The name

const NetworkScheme *network_scheme_of(const char *name) {
    for (const NetworkScheme &scheme : network_schemes) {
        if (strncasecmp(name, scheme.text, strlen(scheme.text)) == 0)
            return &scheme;
    }
    return 0;
}

static const char *after_prefix(const char *name) {
    const NetworkScheme *scheme = network_scheme_of(name);
    return scheme != 0 ? name + strlen(scheme->text) : name;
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
int split_address(const char *name, char *host, char *service) {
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
Deadline request_deadline(Millis ms) {
    return ms == 0 ? -1 : now_ms() + ms;
}

int wait_for_socket(int fd, short events, Deadline deadline) {
    int ready = wait_ready(fd, events, deadline);
    if (ready == 0) errno = ETIMEDOUT;
    return ready > 0;
}

static int connect_within(int fd, const struct addrinfo *address,
                          long long deadline) {
    if (connect(fd, address->ai_addr, address->ai_addrlen) == 0) return 1;
    if (errno != EINPROGRESS) return 0;
    if (!wait_for_socket(fd, POLLOUT, deadline)) return 0;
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
                    address->ai_protocol);
    if (fd < 0) return -1;
    if (fd <= 2) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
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
int connect_to(const char *host, const char *service, Millis tx) {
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
