#ifndef SERCON_SEND_LINE_H
#define SERCON_SEND_LINE_H

#include "port.h"

// Sends one input line, edited in place, acting on its control characters;
// the buffer must have room for one byte more than the line holds.
// Non-zero when every write and DTR change succeeded; zero at the first
// that failed, with nothing after it sent.
int send_line(PortHandle port, char *line);

// Sends one input line as it stands ("commands:0"): every byte is plain
// text, trailing white space is still cut and one CR appended, in one
// write; a blank line sends nothing.  Same buffer rule and result.
int send_plain_line(PortHandle port, char *line);

// The same with the sequences of "commands:2" besides: backslash and
// plus raises RTS, backslash and minus lowers it, backslash and K sends a
// BREAK, each once the text before it is out; backslash and c at the end
// of the line leaves its CR unsent (elsewhere it is a plain c).  Every
// other escape is plain text as before.  Zero also where an RTS change or
// the BREAK failed.
int send_line_extended(PortHandle port, char *line);

// One of the three, as the command line chose.
typedef int (*LineSender)(PortHandle port, char *line);

// Non-zero for a line of white space only, which send_line sends nothing
// for.
int is_blank_line(const char *line);

#endif
