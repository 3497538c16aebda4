#ifndef SERCON_SEND_LINE_H
#define SERCON_SEND_LINE_H

#include <stddef.h>

#include "port.h"

// White space at the end of what came that waits for more to show whether
// the line goes on: as much as one piece of the driver's holds.  A longer
// run is sent as it stands once it passes this.
enum { HELD_WHITE_SPACE_MAX = 127 };

// What the bytes before the white space of a held tail can be at most:
// "\c|".
enum { HELD_HEAD_MAX = 3 };

// How much of the line language a line speaks ("commands:0", 1 or 2).
enum LineLanguage {
    LANGUAGE_OFF,            // every byte is text
    LANGUAGE_ON,             // the line language
    LANGUAGE_WITH_SEQUENCES  // the language with its sequences
};

// Where the line language is in the line: in text, or right after a
// backslash, whose byte is text (or a sequence).
enum LineScanState { IN_TEXT, AFTER_ESCAPE };

// One input line on its way to the port.  A line longer than the driver's
// buffer comes in pieces and goes out as one line: the pieces are sent one
// after another, the line language acts across them as if they were one
// (a backslash that ends a piece escapes the next piece's first byte),
// trailing white space is cut at the line's real end only, and one CR
// ends the whole line.
struct LineSend {
    PortHandle port;
    LineLanguage language;
    LineScanState state;
    const char *line_end;  // what ends the line: a CR, unless the caller
                           // sets another (an LF, CR LF) after the start
    bool begun;  // a byte that is not white space came: the line gets its CR
    // The raw input at the end of what came that the line's end could
    // still change, not sent yet: trailing white space, and before it a
    // bar, an escaped bar, a "\c" or a "\c|", or a lone backslash.
    size_t held_length;
    char held[HELD_HEAD_MAX + HELD_WHITE_SPACE_MAX + 1];  // and room for a
                                                          // terminator
};

// Begins a line for `port` that speaks `language`.
void line_send_start(LineSend *send, PortHandle port, LineLanguage language);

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
// the same sequences where line_send_start was given
// LANGUAGE_WITH_SEQUENCES.
int send_line_extended(PortHandle port, char *line);

// Non-zero for a line of white space only, which send_line sends nothing
// for.
int is_blank_line(const char *line);

#endif
