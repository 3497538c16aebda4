// Ports on the network, named by a URL whose scheme says how the server
// is spoken to: one row a scheme.  The keyword table (driver/settings.cpp)
// takes a name that begins with one as a device's in the POSIX build, and
// the POSIX port layer serves it.
#ifndef SERCON_NETWORK_SCHEMES_H
#define SERCON_NETWORK_SCHEMES_H

struct NetworkScheme {
    const char *text;  // as a name begins, compared case-insensitively
    // Raw TCP, the bytes as they are: no line settings, DTR, RTS or BREAK.
    // Otherwise telnet with the COM-PORT-OPTION (RFC 2217).
    int raw;
    const char *help;  // its lines in --help
};

static const NetworkScheme network_schemes[] = {
    {"rfc2217://", 0,
     "  rfc2217://host:port\n"
     "                 a serial port server on the network (RFC 2217)\n"},
    {"socket://", 1,
     "  socket://host:port\n"
     "                 the same in raw TCP: no line settings, DTR, RTS or "
     "BREAK\n"},
};

#endif
