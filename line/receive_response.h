#ifndef SERCON_RECEIVE_RESPONSE_H
#define SERCON_RECEIVE_RESPONSE_H

#include "port.h"

enum { RECEIVE_BUFFER_SIZE = 4096 };

// Prints what the device sends until the line has been quiet for the
// receive time-out, its line ends turned into LF and ended by one; flushes
// standard output.  Zero if a read failed (reported on the error stream).
int receive_response(PortHandle port);

#endif
