#ifndef SERCON_LINE_ENDS_H
#define SERCON_LINE_ENDS_H

#include <stddef.h>

// Turns the device's line ends in one received chunk into LF, in place and
// in one pass: CR LF, a lone CR and any run of CRs, with or without one LF
// after it, each become one LF.  A CR that is the chunk's last byte is left
// alone, since its LF may come in the next chunk.  Returns the new length.
size_t normalise_line_ends(char *chunk, size_t length);

#endif
