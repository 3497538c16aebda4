// The FOSSIL port layer (DOS): what it offers besides the port operations
// of port.h.
#ifndef SERCON_PORT_FOSSIL_H
#define SERCON_PORT_FOSSIL_H

#include <stdint.h>

#include "port.h"

// What the layer keeps of each port for the whole run.  A record is written
// when its port is opened and keeps its values after close.
struct FossilPort {
    Millis tx_timeout_ms;  // how long a write waits while nothing is taken
    Millis rx_timeout_ms;  // how long a read waits when nothing has come
    uint8_t highest_function;  // the highest the FOSSIL driver knows (04h)
    // Set by port_read_promptly: a read that finds nothing then waits for
    // a first byte, not for the whole receive time-out.
    uint8_t reads_promptly;
    // A "baud:" rate that no FOSSIL function can set, left as the FOSSIL
    // driver runs it; 0 where the speed was set or not asked for.
    uint32_t speed_left_to_driver;
};

enum { FOSSIL_PORT_COUNT = 9 };

// One record for each of COM1-COM9; a PortHandle points into it, and its
// position is the port number the FOSSIL driver is given in DX.
extern FossilPort port_table[FOSSIL_PORT_COUNT];

// The reasons a failure leaves.  last_error_text always points at one of
// them; only failures change it, and the error report sets it back to
// reason_no_error.
extern const char reason_no_error[];    // "No error"
extern const char reason_no_fossil[];   // "No fossil installed"
extern const char reason_no_dtr[];      // "Cannot switch DTR"
extern const char reason_tx_jam[];      // "TX Jam"
extern const char reason_no_rts[];      // "RTS not supported"
extern const char *last_error_text;

// Milliseconds since the layer first read the clock, taken from the DOS
// date and time of day; never goes backwards, wraps after 2^32 ms.
uint32_t clock_ms(void);

// Waits `ms` milliseconds, at least until the clock has moved, offering
// the processor to other tasks all the while.
void wait_ms(Millis ms);

// One offer of the processor to a multitasker.
void release_time_slice(void);

#endif
