// Types of the POSIX port layer.
#ifndef SERCON_PORT_TYPES_H
#define SERCON_PORT_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// A file descriptor of an open tty; 0 means no port (descriptor 0 is the
// script on standard input, never the port).
typedef int PortHandle;
typedef int32_t PortNumber;
typedef uint32_t Millis;

inline PortHandle port_handle_from_number(uint32_t number) {
    return (PortHandle)number;
}

enum { PORT_PATH_SIZE = 24 };

// The tty that port `number` names: COM1 is /dev/ttyS0.
inline void port_number_path(PortNumber number, char (&path)[PORT_PATH_SIZE]) {
    snprintf(path, sizeof path, "/dev/ttyS%d", (int)number - 1);
}

// Opens any tty by its path ("device:"); otherwise as port_open.
PortHandle port_open_device(const char *path, uint32_t baud, Millis rx,
                            Millis tx);

// The reason for a failure whose errno is `code`, as report_error prints
// it: the system's text, and where the line could not be set to a rate,
// that rate as well ("speed 12345 not supported (Invalid argument)").  A
// refused rate is named once, by the first report after it.
void describe_port_failure(int code, char *reason, size_t size);

#endif
