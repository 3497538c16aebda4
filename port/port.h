// The port operations that the driver and the line exchange use.
//
// Every build links exactly one port layer (port_posix, port_win32 or
// port_fossil) and puts that layer's folder on the include path, so that
// "port_types.h" below is the one of the layer being built.
//
// Error contract: every operation that returns int returns non-zero on
// success and zero on failure.  After a failure the reason stays where
// report_error finds it (errno on POSIX, the thread's last-error code on
// Windows, the FOSSIL layer's last_error_text under DOS); a success leaves
// an earlier reason alone.
#ifndef SERCON_PORT_H
#define SERCON_PORT_H

#include <stddef.h>
#include <stdint.h>

#include "port_types.h"  // PortHandle, PortNumber, Millis, port_handle_from_number

// Who paces the bytes on the line ("flow:").
enum FlowControl {
    FLOW_DEFAULT,  // none given: the build's own (POSIX none; Windows CTS
                   // on output, RTS on; DOS CTS/RTS through the FOSSIL
                   // driver)
    FLOW_NONE,
    FLOW_RTSCTS,   // CTS governs output, RTS is the input handshake
    FLOW_XONXOFF   // XON/XOFF both ways, 0x11 and 0x13
};

// The data format ("format:") and the flow control of the line.
struct LineSettings {
    uint8_t data_bits;  // 5-8; 0: none given, the build's own format
                        // (8N1; DOS: the FOSSIL driver's)
    char parity;        // 'N', 'E', 'O', 'M' or 'S'
    uint8_t stop_bits;  // 1 or 2; with 5 data bits 2 is the hardware's 1.5
    FlowControl flow;
};

// The format as the user writes it, "7E1", for reports.
inline void line_format_name(const LineSettings *line, char (&name)[4]) {
    name[0] = (char)('0' + line->data_bits);
    name[1] = line->parity;
    name[2] = (char)('0' + line->stop_bits);
    name[3] = 0;
}

// Port `number` (1-9) open for text: both directions emptied, DTR raised,
// the time-outs in force, the line as `line` asks (0: the build's
// defaults).  Returns 0 (no port) on failure, with nothing left open.
PortHandle port_open(PortNumber number, uint32_t baud, Millis rx, Millis tx,
                     const LineSettings *line = 0);

// Opens a port by its name ("device:"), otherwise as port_open: on POSIX
// any tty by its path, on Windows a port such as "COM12" or a device name
// ("\\.\COM12") taken as given.  Hosted builds only.
PortHandle port_open_device(const char *name, uint32_t baud, Millis rx,
                            Millis tx, const LineSettings *line = 0);

// Gives an inherited handle the program's line settings and time-outs;
// baud 0 keeps the line speed.  Hosted builds only.
int port_setup(PortHandle handle, uint32_t baud, Millis rx, Millis tx,
               const LineSettings *line = 0);

// Remember an inherited handle's own settings, and later write them back.
// Hosted builds only; failures are not reported.
void port_save_state(PortHandle handle);
void port_restore_state(PortHandle handle);

// The text already handed to the port let out of it, waited for as a
// stalled line is (the transmit time-out); called before the close, which
// drops what still waits.  Done at once where every write has waited
// until its text left the sender.
int port_drain(PortHandle handle);

// Both directions emptied and the port released.  0 is nothing to do.
void port_close(PortHandle handle);

// Pending input and output dropped in both directions.
int port_purge(PortHandle handle);

// DTR raised (on non-zero) or lowered.
int port_set_dtr(PortHandle handle, int on);

// RTS raised (on non-zero) or lowered, where RTS is the program's to
// drive: a port whose RTS belongs to the flow control handshake, or a
// build that has no way to it, refuses with a reason of its own.
int port_set_rts(PortHandle handle, int on);

// How long a BREAK holds the line: the usual figure, long enough for
// every receiver to see it as a BREAK at any speed from 110 bit/s up.
enum { PORT_BREAK_MS = 250 };

// A BREAK of PORT_BREAK_MS, begun only once the text written before it
// has left the sender (a BREAK inside a character would corrupt it), and
// ended before the call returns.
int port_send_break(PortHandle handle);

// The whole zero-terminated text handed to the port; an empty text is
// success without a call.
int port_write_text(PortHandle handle, const char *text);

// The same for `length` bytes of any value (a file's blocks, a key's bytes).
int port_write_bytes(PortHandle handle, const void *bytes, size_t length);

// How a read ended.  Zero is a failure, as for every operation here.
enum PortRead {
    PORT_READ_FAILED = 0,
    PORT_READ_DONE,        // `count` bytes came; none means the line was
                           // quiet for the receive time-out
    PORT_READ_ENDED_EARLY  // ended before its time by the layer's own
                           // early end (POSIX: port_end_reads_on), after
                           // `count` bytes; the line was not quiet
};

// `count` in: the room in `buffer`; out: the bytes delivered.
PortRead port_read_chunk(PortHandle handle, char *buffer, uint32_t *count);

// From now on a read hands over what has come at once, waiting up to rx
// only for a first byte, so that a response's end is seen when it comes.
// Called again, it puts another rx in force for the reads that follow.
// With rx 0, where the layer's first_byte_waits_for_ever (port_types.h)
// is non-zero, that wait has no end: with end texts and no receive
// time-out, a blank line, which no end answers, then reads nothing.
int port_read_promptly(PortHandle handle, Millis rx);

// The reason the last failing operation left, as the reports give it:
// written into `room` (`size` bytes), or a text of the layer's own, and
// returned.  A reason the layer recorded itself is given once.
const char *port_failure_reason(char *room, size_t size);

// The line sender's fixed pauses.
void port_pause(Millis ms);

// Non-zero once a signal has asked the run to end (POSIX build: SIGINT,
// SIGTERM, SIGHUP, SIGPIPE or SIGQUIT, whose handler calls port_interrupt),
// and from then on: the run unwinds as at the end of its input, and
// reports no failure that the signal caused.  The other builds keep the
// system's own handling of those signals, and return zero.
int port_interrupted(void);

// Takes one line of a port list; zero stops the listing.
typedef int (*PortListSink)(void *context, const char *line);

// The serial ports the system has, one call of `sink` for each, in order,
// with a line that names it.  Zero when they could not be looked up, or
// when `sink` said stop.  Hosted builds only.
int port_list(PortListSink sink, void *context);

#endif
