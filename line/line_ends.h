#ifndef SERCON_LINE_ENDS_H
#define SERCON_LINE_ENDS_H

#include <stddef.h>

// Turns the device's line ends in one received chunk into LF, in place and
// in one pass: CR LF, a lone CR and any run of CRs, with or without one LF
// after it, each become one LF.  A CR that is the chunk's last byte is left
// alone, since its LF may come in the next chunk.  Returns the new length.
//
// The chunk goes by its length, not by a terminator, although every other
// text in the program is zero-terminated: a zero byte is data the device
// sent, and it is kept and passed on like any other byte, since nothing the
// device sends may be lost.
size_t normalise_line_ends(char *chunk, size_t length);

#endif
