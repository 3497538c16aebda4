// The line-end work written out step by step, the slow way: every removed
// CR or LF moves the rest of the chunk one place to the left.  It serves as
// the yardstick that the one-pass normalise_line_ends is held against.
#ifndef SERCON_LINE_ENDS_MODEL_H
#define SERCON_LINE_ENDS_MODEL_H

#include <stddef.h>

// `chunk` needs room for a terminator behind `length` bytes.  Returns the
// new length; the terminator stands behind it.
size_t model_line_ends(char *chunk, size_t length);

#endif
