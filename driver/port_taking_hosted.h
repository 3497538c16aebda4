// Taking and giving back the port, as the Windows and POSIX builds do it:
// an inherited handle is set up and later restored, a numbered port is
// opened and later closed.
#ifndef SERCON_PORT_TAKING_HOSTED_H
#define SERCON_PORT_TAKING_HOSTED_H

#include "settings.h"

// Opens COMn or takes over the inherited handle, with its status lines;
// on failure reports why and returns 0.
PortHandle take_hosted_port(PortSettings *settings);

// Opens the port that "device:" names, with its status line; on failure
// reports why and returns 0.
PortHandle open_by_name(PortSettings *settings);

// Opens COMn with the settings' speed and time-outs, after the caller's
// status line; on failure reports why and returns 0.
PortHandle open_com_port(const PortSettings *settings);

// Answers "list": the system's serial ports, one a line on standard
// output.  Returns the exit status; a failed look-up is reported.
int list_ports(void);

#endif
