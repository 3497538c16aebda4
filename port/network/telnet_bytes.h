// The bytes of the telnet protocol (RFC 854) that every part of the
// client names: the commands, the options it speaks, and how data is
// escaped on its way to the server.
#ifndef SERCON_TELNET_BYTES_H
#define SERCON_TELNET_BYTES_H

#include <stddef.h>

enum TelnetByte {
    TELNET_SE = 240,
    TELNET_SB = 250,
    TELNET_WILL = 251,
    TELNET_WONT = 252,
    TELNET_DO = 253,
    TELNET_DONT = 254,
    TELNET_IAC = 255
};

enum TelnetOption {
    OPTION_BINARY = 0,
    OPTION_SUPPRESS_GO_AHEAD = 3,
    OPTION_COM_PORT = 44
};

// Data for the server: IAC doubled and, where not binary, CR as CR NUL.
// `out` holds 2 * count bytes; returns how many it got.
inline size_t telnet_escape(const unsigned char *text, size_t count,
                            int binary, unsigned char *out) {
    size_t length = 0;
    for (size_t i = 0; i < count; i++) {
        out[length++] = text[i];
        if (text[i] == TELNET_IAC) out[length++] = TELNET_IAC;
        else if (text[i] == '\r' && !binary) out[length++] = 0;
    }
    return length;
}

#endif
