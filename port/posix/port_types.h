// Types of the POSIX port layer, and how its reads wait.
#ifndef SERCON_PORT_TYPES_POSIX_H
#define SERCON_PORT_TYPES_POSIX_H

#include <stdint.h>

// A file descriptor of an open tty; 0 means no port (descriptor 0 is the
// script on standard input, never the port).
typedef int PortHandle;
typedef int32_t PortNumber;
typedef uint32_t Millis;

inline PortHandle port_handle_from_number(uint32_t number) {
    return (PortHandle)number;
}

// After port_read_promptly with rx 0 a read polls for its first byte with
// no time-out.
const int first_byte_waits_for_ever = 1;

#endif
