// The port operations that the driver, the line exchange and the reports
// use: one port, opened by its number or its name or inherited, set up,
// written, read, and given back.
//
// Every build links exactly one port layer (port_posix, port_win32 or
// port_fossil) and puts that layer's folder on the include path, so that
// "port_types.h" below is the one of the layer being built.
//
// The contract every layer keeps:
//
// - An operation that returns int returns non-zero on success and zero on
//   failure.  One that returns a PortHandle returns 0 (no port) on
//   failure.
// - A failure leaves its reason in the layer: in errno and, where the
//   layer names more, in its own record (POSIX), in the thread's
//   last-error code (Windows), in the FOSSIL layer's last_error_text
//   (DOS).  port_failure_reason puts it in words for the reports.  A
//   success leaves an earlier reason alone.
// - Time-outs and pauses are in milliseconds (Millis).  Where a layer's
//   waits can be ended (POSIX: port_interrupt, port_posix.h), each wait
//   ends at once from then on and its operation fails, a read after
//   delivering what it had gathered; port_interrupted then says so.
// - Operations marked "hosted builds only" are defined by the POSIX and
//   Windows layers alone; the DOS program does not call them.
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

// Writes the format as the user writes it ("7E1") into `name`, for
// reports.
inline void line_format_name(const LineSettings *line, char (&name)[4]) {
    name[0] = (char)('0' + line->data_bits);
    name[1] = line->parity;
    name[2] = (char)('0' + line->stop_bits);
    name[3] = 0;
}

// Opens port `number` (1-9) for text: empties both directions, raises
// DTR, puts the time-outs rx and tx in force and sets the line as `line`
// asks (0: the build's defaults).  Returns the port, or 0 with nothing
// left open.
PortHandle port_open(PortNumber number, uint32_t baud, Millis rx, Millis tx,
                     const LineSettings *line = 0);

// Opens a port by its name ("device:"), otherwise as port_open does: on
// POSIX any tty by its path, on Windows a port such as "COM12" or a
// device name ("\\.\COM12") taken as given.  Hosted builds only.
PortHandle port_open_device(const char *name, uint32_t baud, Millis rx,
                            Millis tx, const LineSettings *line = 0);

// Gives an inherited handle the program's line settings and time-outs;
// baud 0 keeps the line speed.  Hosted builds only.
int port_setup(PortHandle handle, uint32_t baud, Millis rx, Millis tx,
               const LineSettings *line = 0);

// port_save_state remembers an inherited handle's own settings, and
// port_restore_state writes them back.  Hosted builds only; neither
// reports a failure.
void port_save_state(PortHandle handle);
void port_restore_state(PortHandle handle);

// Waits until the text already handed to the port has left it, for as
// long as a stalled line is waited for (the transmit time-out).  Called
// before the close, which drops what still waits.  Returns at once where
// every write has waited until its text left the sender.
int port_drain(PortHandle handle);

// Empties both directions and releases the port.  A handle of 0 is
// nothing to do.
void port_close(PortHandle handle);

// Drops pending input and output in both directions.
int port_purge(PortHandle handle);

// Raises DTR (on non-zero) or lowers it.
int port_set_dtr(PortHandle handle, int on);

// Raises RTS (on non-zero) or lowers it, where RTS is the program's to
// drive.  A port whose RTS belongs to the flow control handshake, or a
// build that has no way to RTS, refuses with a reason of its own.
int port_set_rts(PortHandle handle, int on);

// How long a BREAK holds the line: the usual figure, long enough for
// every receiver to see it as a BREAK at any speed from 110 bit/s up.
enum { PORT_BREAK_MS = 250 };

// Sends a BREAK of PORT_BREAK_MS.  It begins only once the text written
// before it has left the sender (a BREAK inside a character would
// corrupt it), and it has ended when the call returns.
int port_send_break(PortHandle handle);

// Hands the whole zero-terminated text to the port; an empty text
// succeeds without a call.
int port_write_text(PortHandle handle, const char *text);

// Hands `length` bytes of any value to the port (a file's blocks, a key's
// bytes), as port_write_text does.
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

// Reads what the port delivers into `buffer`, waiting up to the receive
// time-out for it.  `*count` is the room in `buffer` on the way in and the
// bytes delivered on the way out.  Returns how the read ended.
PortRead port_read_chunk(PortHandle handle, char *buffer, uint32_t *count);

// From now on a read hands over what has come at once, waiting up to rx
// only for a first byte, so that a response's end is seen when it comes.
// Called again, it puts another rx in force for the reads that follow.
// With rx 0, where the layer's first_byte_waits_for_ever (port_types.h)
// is non-zero, that wait has no end: with end texts and no receive
// time-out, a blank line, which no end answers, then reads nothing.
int port_read_promptly(PortHandle handle, Millis rx);

// Sleeps `ms`: the line sender's fixed pauses.
void port_pause(Millis ms);

// Returns non-zero once a signal has asked the run to end (POSIX build:
// SIGINT, SIGTERM, SIGHUP, SIGPIPE or SIGQUIT, whose handler calls
// port_interrupt), and from then on: the run unwinds as at the end of its
// input, and reports no failure that the signal caused.  The other builds
// keep the system's own handling of those signals, and return zero.
int port_interrupted(void);

// Returns the reason the last failure left, in the words the reports
// give it ("message: reason"): written into `room` (`size` bytes), or a
// text of the layer's own.  A reason the layer named itself is given
// once; the next call without a failure of its own gives the system's
// (POSIX: errno's text; DOS: "No error").
const char *port_failure_reason(char *room, size_t size);

// Takes one line of a port list; returns zero to stop the listing.
typedef int (*PortListSink)(void *context, const char *line);

// Calls `sink` once for each serial port the system has, in order, with a
// line that names it.  Returns zero when they could not be looked up, or
// when `sink` said stop.  Hosted builds only.
int port_list(PortListSink sink, void *context);

#endif
