// Types of the FOSSIL port layer (DOS), and how its reads wait.
#ifndef SERCON_PORT_TYPES_FOSSIL_H
#define SERCON_PORT_TYPES_FOSSIL_H

#include <stdint.h>

struct FossilPort;

// A reference to the port's record in the layer's port table; null means
// no port.
typedef FossilPort *PortHandle;
// Under DOS the port number and the time-outs are 16-bit: the command
// line's numbers are cut to their low 16 bits.
typedef int16_t PortNumber;
typedef uint16_t Millis;

// There are no inherited handles under DOS.
inline PortHandle port_handle_from_number(uint32_t) { return 0; }

// After port_read_promptly with rx 0 a quiet read waits until the clock
// has moved by 1 ms.
const int first_byte_waits_for_ever = 0;

#endif
