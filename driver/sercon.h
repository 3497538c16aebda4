// The program's run, apart from main() so that tests can drive it.
#ifndef SERCON_SERCON_H
#define SERCON_SERCON_H

#include <stdio.h>

#include "port.h"
#include "receive_response.h"
#include "send_line.h"
#include "settings.h"

// Room for 127 characters as read, the line end that the line sender may
// append (CR LF at most), and the terminator.
enum { LINE_READ_MAX = 127, LINE_BUFFER_SIZE = LINE_READ_MAX + 3 };

// Sends each line of `input` as the settings say (the line language where
// `commands` is 1, with its sequences where it is 2) and prints the response
// to it, which their end texts may end early; returns the exit status the
// loop earned, 0 or 1.  A line longer than the buffer is read and sent in
// pieces, as one line with one response.  With end texts and an rx-timeout of 0, where a read would wait
// for a first byte for ever, a blank line reads nothing and shows only
// what came after the last response's end.
int run_line_loop(PortHandle port, FILE *input, const PortSettings *settings);

// The whole program: arguments, port, line loop on standard input,
// give back; returns the exit status.
int run_sercon(int argc, char **argv);

#endif
