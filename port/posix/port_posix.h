// What the POSIX layer offers beyond port.h.
#ifndef SERCON_PORT_POSIX_H
#define SERCON_PORT_POSIX_H

#include <stddef.h>

#include "port.h"

// Opens any tty by its path ("device:"); otherwise as port_open.
PortHandle port_open_device(const char *path, uint32_t baud, Millis rx,
                            Millis tx);

// The reason for a failure whose errno is `code`, as report_error prints
// it: the system's text, and where the line could not be set to a rate,
// that rate as well ("speed 12345 not supported (Invalid argument)").  A
// refused rate is named once, by the first report after it.
void describe_port_failure(int code, char *reason, size_t size);

#endif
