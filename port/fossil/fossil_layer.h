// The FOSSIL port layer (DOS): the operations of port.h (and
// port_fossil.h) over a FOSSIL driver, interrupt 14h with the function in
// AH and the port in DX.  Its files:
//
//   fossil_open.cpp    open and close a port, purge, DTR and RTS, and the
//                      reasons a failure leaves
//   fossil_line.cpp    speed, data format and flow control
//   fossil_io.cpp      write, read, drain and BREAK
//   fossil_calls.cpp   the FOSSIL driver's functions, as calls
//   fossil_clock.cpp   the millisecond clock made from the DOS time of
//                      day, and every wait on it
//
// No call of the FOSSIL driver waits: it moves the bytes from its own
// interrupt-driven buffers, and every time-out is kept by this layer on
// the millisecond clock.  Freestanding: DOS is reached only through
// dos_seam.h, and nothing here needs more of a C library than <stdint.h>,
// <stddef.h> and strlen.
//
// This header is what those files share; nothing outside the layer
// includes it.
#ifndef SERCON_FOSSIL_LAYER_H
#define SERCON_FOSSIL_LAYER_H

#include <stddef.h>
#include <stdint.h>

#include "dos_seam.h"
#include "port_fossil.h"

// The FOSSIL functions the layer calls (AH).
enum {
    FOSSIL_SET_LINE = 0x00,
    FOSSIL_STATUS = 0x03,
    FOSSIL_INITIALISE = 0x04,
    FOSSIL_DEINITIALISE = 0x05,
    FOSSIL_SET_DTR = 0x06,
    FOSSIL_PURGE_OUTPUT = 0x09,
    FOSSIL_PURGE_INPUT = 0x0A,
    FOSSIL_FLOW_CONTROL = 0x0F,
    FOSSIL_READ_BLOCK = 0x18,
    FOSSIL_WRITE_BLOCK = 0x19,
    FOSSIL_BREAK = 0x1A,
    // The driver's record, whose count of free room in the transmit buffer
    // shows a drain still moving.  Only asked where initialisation says
    // the FOSSIL driver has it, and believed only where the FOSSIL driver
    // filled it: a driver that lacks it may still claim functions up to
    // 1Bh and leave ES:DI untouched.
    FOSSIL_DRIVER_INFO = 0x1B,
    // Extended line control: not of the interface itself but of one family
    // of FOSSIL drivers, so only used where initialisation says the FOSSIL
    // driver has it.
    FOSSIL_EXTENDED_LINE = 0x1E
};

// ---- fossil_calls.cpp

// Registers for FOSSIL function `function` on `port`, with AL = `al`.
DosRegisters fossil_registers(PortHandle port, uint8_t function, uint8_t al);

// Raises the FOSSIL interrupt with `registers`.
void fossil_interrupt(DosRegisters *registers);

// Calls a function whose answer nothing looks at.
void call_fossil(PortHandle port, uint8_t function, uint8_t al);

// One call of the block function `function` (18h or 19h) on `count`
// bytes at `bytes`; returns how many the FOSSIL driver moved, which is
// never believed beyond what was offered.
uint16_t move_block(PortHandle port, uint8_t function, char *bytes,
                    size_t count);

// ---- fossil_line.cpp

// Sets speed and format where a FOSSIL function can (`highest`: the
// highest function the FOSSIL driver knows), or leaves a speed that none
// can set to the FOSSIL driver and notes it in the port's record.  Zero,
// with the reason in last_error_text, where the format cannot be had.
int set_speed_and_format(PortHandle port, uint32_t rate,
                         const LineSettings *line, uint8_t highest);

// AL of function 0Fh for `flow`.
uint8_t flow_value(FlowControl flow);

// 8N1: the format without "format:".
extern const LineSettings eight_n_one;

// ---- fossil_open.cpp: the reasons of port_fossil.h, and these

extern const char reason_format_needs_baud[];
extern const char reason_format_needs_settable_speed[];

#endif
