#ifndef SERCON_SEND_LINE_H
#define SERCON_SEND_LINE_H

#include <stddef.h>

#include "port.h"

// White space at the end of a piece that waits for the next piece to show
// whether the line goes on: as much as one piece of the driver's holds.  A
// longer run is sent as it stands once it passes this.
enum { HELD_WHITE_SPACE_MAX = 127 };

// One input line on its way to the port.  A line longer than the driver's
// buffer comes in pieces and goes out as one line: the pieces are sent one
// after another, the line language acts across them as if they were one
// (a backslash that ends a piece escapes the next piece's first byte),
// trailing white space is cut at the line's real end only, and one CR
// ends the whole line.
struct LineSend {
    PortHandle port;
    int commands;            // 0: every byte is text; 1: the line language;
                             // 2: the language with its sequences
    const char *line_end;    // what ends the line: a CR, unless the caller
                             // sets another (an LF, CR LF) after the start
    int begun;               // the line is not blank: it gets its CR
    int escape_pending;      // a backslash ended the last piece
    int escaped_bar_held;    // an escaped vertical bar ended what came, not
                             // sent yet: the line's CR where nothing follows,
                             // a bar where the line goes on
    int return_sent;         // what came ends in a vertical bar whose CR has
                             // gone: no CR is added where the line ends there
    int no_line_end;         // commands:2: what came ends in "\c", its c not
                             // sent yet: where the line ends there it gets
                             // no CR, where it goes on the c is plain text
    int bar_after_no_line_end;  // a vertical bar came right after that "\c",
                                // held with it: the line's final bar, or
                                // a CR after the c where the line goes on
    size_t held_length;
    char held[HELD_WHITE_SPACE_MAX + 1];  // white space at the end of what
                                          // came, and room for a terminator
};

// Begins a line for `port`, with the line language on where `commands` is 1
// and with its sequences too where it is 2.
void line_send_start(LineSend *send, PortHandle port, int commands);

// Sends a piece after which the line goes on; `piece` is edited in place
// and its buffer must have room for as many bytes more than it holds as
// the line end has (one for the CR).  Non-zero
// when every write and DTR change succeeded; zero at the first that
// failed, with nothing after it sent.
int line_send_piece(LineSend *send, char *piece);

// Sends the line's last piece (which may be empty) and ends the line with
// its line end; a line of white space alone sends nothing.  Same buffer rule
// and result.
int line_send_end(LineSend *send, char *piece);

// Sends one input line that came whole, edited in place, acting on its
// control characters; the buffer must have room for one byte more than
// the line holds.  Same result.
int send_line(PortHandle port, char *line);

// Sends one whole input line as it stands ("commands:0"): every byte is
// plain text, trailing white space is still cut and one CR appended, in
// one write; a blank line sends nothing.  Same buffer rule and result.
int send_plain_line(PortHandle port, char *line);

// Sends one whole input line with the sequences of "commands:2" besides:
// backslash and plus raises RTS, backslash and minus lowers it, backslash
// and K sends a BREAK, each once the text before it is out; backslash and
// c at the end of the line leaves its CR unsent (elsewhere it is a plain
// c).  Every other escape is plain text as before.  Same result, zero also
// where an RTS change or the BREAK failed.  The pieces of a long line take
// the same sequences where line_send_start was given 2.
int send_line_extended(PortHandle port, char *line);

// Non-zero for a line of white space only, which send_line sends nothing
// for.
int is_blank_line(const char *line);

#endif
