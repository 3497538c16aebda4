// Types of the Win32 port layer, and how its reads wait.
#ifndef SERCON_PORT_TYPES_WIN32_H
#define SERCON_PORT_TYPES_WIN32_H

#include <stdint.h>

// A Win32 file handle (HANDLE); 0 means no port.
typedef void *PortHandle;
typedef int32_t PortNumber;
typedef uint32_t Millis;

inline PortHandle port_handle_from_number(uint32_t number) {
    return (PortHandle)(uintptr_t)number;
}

// After port_read_promptly with rx 0, ReadTotalTimeoutConstant stands at
// its longest.
const int first_byte_waits_for_ever = 1;

#endif
