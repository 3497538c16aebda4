#ifndef SERCON_SEND_LINE_H
#define SERCON_SEND_LINE_H

#include "port.h"

// Sends one input line, edited in place, acting on its control characters;
// the buffer must have room for one byte more than the line holds.
// Non-zero when every write and DTR change succeeded; zero at the first
// that failed, with nothing after it sent.
int send_line(PortHandle port, char *line);

#endif
