// Ports on the network, for the POSIX port layer: a serial port server
// spoken to in RFC 2217 ("rfc2217://host:port") or in raw bytes
// ("socket://host:port").  port_open.cpp, port_send.cpp and
// port_read.cpp hand these the operations whose meaning differs from a
// tty's; the waiting, the time-outs and the reads' pauses stay theirs.
#ifndef SERCON_PORT_NETWORK_H
#define SERCON_PORT_NETWORK_H

#include <stddef.h>
#include <sys/types.h>

#include "posix_layer.h"      // PortKind
#include "telnet_protocol.h"  // ComPortFlow

// The kind of port a name ("device:") names.
PortKind network_port_kind(const char *name);

// Connects to the server, within tx ms (0: the system's own time-out),
// and for RFC 2217 negotiates the options and sets the line: speed
// (`baud`, 0 keeps the server's), the format and flow control `line`
// asks for (0, or none given: 8N1, no flow control), DTR and RTS on
// (where the server does not raise them, network_open_notice says so and
// the open goes on), both directions purged.  Returns the socket, 0 on
// failure.
PortHandle network_open(const char *name, PortKind kind, uint32_t baud,
                        Millis tx, const LineSettings *line);

// The speed the server reported at the open; 0 where it did not say.
uint32_t network_line_rate(void);

// Non-zero where the line has the CTS handshake and the server's last
// modem-state notification said that CTS is off.
int network_cts_off(PortHandle handle);

// As read(2) on the port: data only (what arrived while a request waited
// for its reply first), -1 with EAGAIN where nothing is there yet, 0
// when the server has closed the connection.
ssize_t network_read(PortHandle handle, char *buffer, size_t room);

// Data taken in while a request waited for its reply and not yet read.
int network_has_pending(void);

// As write(2), of bytes already encoded (network_encode); a connection
// the server closed fails as a hang-up does on a tty.
ssize_t network_send(PortHandle handle, const void *bytes, size_t count);

// `text` as the server takes it; `out` holds 2 * count bytes.
size_t network_encode(const char *text, size_t count, unsigned char *out);

// The modem lines and BREAK, RFC 2217 only: socket:// fails with
// ENOTTY, as a tty without the line does.  The BREAK's length is the
// caller's: it asks for the start and for the end.
int network_set_dtr(PortHandle handle, int on, Millis tx);
int network_set_rts(PortHandle handle, int on, Millis tx);
int network_set_break(PortHandle handle, int on, Millis tx);

// Non-zero where RTS belongs to the server's CTS/RTS handshake.
int network_rts_is_handshake(void);

// RFC 2217 only: the data format (data bits 5-8, parity N O E M S, stop
// bits 1 or 2) and the flow control both ways, each request waiting up
// to tx for the server to agree.  A value outside those fails (EINVAL).
int network_set_format(PortHandle handle, int data_bits, char parity,
                       int stop_bits, Millis tx);
int network_set_flow(PortHandle handle, ComPortFlow flow, Millis tx);
int network_purge(PortHandle handle, Millis tx);

// Waits until the server has acknowledged every byte sent; fails with
// ETIMEDOUT where the queue has not shrunk for tx ms (0: waits for ever).  A
// send is done once the kernel has its bytes: this is the wait for the
// end of a run.
int network_drain(PortHandle handle, Millis tx);

// Non-zero where the open left out something that the session goes on
// without (DTR or RTS that the server would not raise); `text` says what.
int network_open_notice(char *text, size_t size);

// Drops the server's received data (and what we sent that is still
// there, when `output_unsent`), then closes the connection.
void network_close(PortHandle handle, int output_unsent, Millis tx);

#endif
