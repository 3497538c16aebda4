// What the Windows layer offers beyond port.h.
#ifndef SERCON_PORT_WIN32_H
#define SERCON_PORT_WIN32_H

#include "port.h"
#include "win32_seam.h"

// A failure that the system has no code for leaves one of these in the
// thread's last-error code: application codes (bit 29 set) that no
// system code can be.
enum : DWORD {
    ERROR_RTS_UNDER_FLOW_CONTROL = 0x20000001u
};

// The text for one of the codes above; 0 for any other code, whose text
// is the system's.
const char *port_own_reason(DWORD code);

#endif
