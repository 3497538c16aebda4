// Ports on the network, for the POSIX port layer: a serial port server
// spoken to in RFC 2217 ("rfc2217://host:port") or in raw bytes
// ("socket://host:port").  Each kind is a table of the layer's operations
// (PortOperations, posix_layer.h); the waiting, the time-outs and the
// reads' pauses stay the layer's.  This header is all that the rest of
// the layer sees of them: the tables, for the open's choice
// (port_kinds.cpp), and the reasons, for the reports (port_failures.cpp).
//
// Each table's open connects to the server within tx ms (0: the
// system's own time-out).  RFC 2217's then negotiates the options and
// sets the line: speed (`baud`, 0 keeps the server's), the format and
// flow control that `line` asks for (0, or none given: 8N1, no flow
// control), DTR and RTS on (where the server does not raise them, the
// open notice says so and the open goes on), both directions purged.
// A send is done once the kernel has its bytes; the drain waits until
// the server has acknowledged every byte sent, and fails with ETIMEDOUT
// where that has not moved for tx ms.  A line change waits up to tx ms
// for the server's answer, after the data sent before it.  socket://
// has no DTR, RTS or BREAK: they fail with ENOTTY, as on a tty without
// the line.  A connection that the server closed fails a send as a
// hang-up does on a tty (EIO), and reads as one (0).
#ifndef SERCON_PORT_NETWORK_H
#define SERCON_PORT_NETWORK_H

#include <stddef.h>

#include "network_schemes.h"
#include "posix_layer.h"

extern const PortOperations rfc2217_operations;
extern const PortOperations socket_operations;

// The scheme that `name` begins with (network_schemes.h); 0 where it
// begins with none.
const NetworkScheme *network_scheme_of(const char *name);

#endif
