// What the POSIX layer offers beyond port.h.
#ifndef SERCON_PORT_POSIX_H
#define SERCON_PORT_POSIX_H

#include <stddef.h>
#include <stdio.h>

#include "port.h"

enum { PORT_PATH_SIZE = 24 };

// The tty that port `number` names: COM1 is /dev/ttyS0.
inline void port_number_path(PortNumber number, char (&path)[PORT_PATH_SIZE]) {
    snprintf(path, sizeof path, "/dev/ttyS%d", (int)number - 1);
}

// The reason for a failure whose errno is `code`, as report_error prints
// it (port_failure_reason gives errno's): the system's text, and where the
// layer's last failure had that code and named more, that instead: a
// rate or a format the line could not be set to ("speed 12345 not
// supported (Invalid argument)", "format 7E1 not supported (Invalid
// argument)"), a tty without BREAK ("BREAK not supported by the port
// (Operation not supported)"), a send that ran out of time on the CTS
// handshake with CTS off ("Connection timed out (CTS is off; flow:none if
// the line has no CTS)"), RTS under the handshake, a refused line change,
// a network port's failure, a tty whose group the user lacks.  Each is
// named once, by the first report after it.
void describe_port_failure(int code, char *reason, size_t size);

// Waits, with no time limit, until the port has something for a read (bytes,
// a hang-up, a failure kept for the next read) or descriptor `fd` is
// readable; sets *port_ready and *fd_ready to say which.  Zero on failure
// with errno; EINTR when a signal came, so that the run can end.
int port_wait_beside(PortHandle handle, int fd, int *port_ready,
                     int *fd_ready);

// Waits, with no time limit, until descriptor `fd` is readable, while the
// port is watched for a hang-up alone: one that comes meanwhile is dealt
// with at once (the dead port let go and, with wait:, reopened as soon as
// it is back), so that a board that resets while a script's input pauses
// comes back under its own name.  Zero on failure with errno; EINTR when
// a signal came, so that the run can end.
int port_wait_for_input(PortHandle handle, int fd);

// The one way a read ends before port.h says it does.  From now on a read
// ends early, with PORT_READ_ENDED_EARLY and what it has gathered, once
// descriptor `fd` has been readable for the receive time-out in force,
// counted from the first read that found it so: as if the line had been
// quiet that long.  Without a receive time-out that never comes; there,
// where `at_once` is non-zero, a read ends as soon as `fd` is readable.
// Each call starts the count afresh; `fd` -1 ends the early ends.
void port_end_reads_on(int fd, int at_once);

// Ends every wait of this layer, now and for the rest of the run: an
// operation that would wait fails with EINTR, and a read that had gathered
// bytes delivers them first.  Safe to call from a signal handler.
void port_interrupt(void);

// Non-zero where the open went on without something it was to do, which
// the user should hear of: a server that did not raise DTR or RTS.
// `text` says what ("the server refused DTR on and RTS on (no answer);
// going on without them").
int port_open_notice(char *text, size_t size);

// What a port that comes and goes does, as port_wait_for_return tells it.
enum PortNews { PORT_GONE, PORT_BACK };
typedef void (*PortNewsSink)(const char *path, PortNews news);

// From now on a port opened by its path (port_open_device) that is not
// there yet is waited for up to `ms`; one that hangs up (unplugged, reset)
// is waited for as long at the same path and reopened in place, with the
// settings of its first open, so that the run goes on.  `sink` hears
// when it goes and when it is back.  A send that its going cut short
// still fails; port_came_back then says that the port is back.
void port_wait_for_return(Millis ms, PortNewsSink sink);

// From now on a tty that port_open or port_open_device opens has HUPCL
// set (`on` non-zero) or cleared, for the run and after it: cleared, its
// close leaves DTR and RTS up, and so does every close after it until a
// program sets HUPCL again, so that the next open makes no edge (the
// first open after a plug-in still raises DTR).
void port_hang_up_at_close(int on);

// Non-zero where the last failed send failed because the port went away,
// and it is back.
int port_came_back(void);

#endif
