#include "line_ends.h"

#include <string.h>

// Plain text up to the first CR is passed over with memchr.  From there on
// every byte is copied down and the output position advanced only for the
// bytes that stay, with no branch on the data: device output mixes CR and
// LF too irregularly for a branch predictor to learn.
size_t normalise_line_ends(char *chunk, size_t length) {
    if (length < 2) return length;
    char *first_cr = (char *)memchr(chunk, '\r', length - 1);
    if (first_cr == 0) return length;
    size_t out = (size_t)(first_cr - chunk);
    // Set while the bytes read belong to a line end begun by a CR: further
    // CRs, and one LF, are dropped.
    unsigned in_line_end = 0;
    for (size_t in = out; in + 1 < length; in++) {
        unsigned char c = (unsigned char)chunk[in];
        unsigned is_cr = c == '\r';
        unsigned is_lf = c == '\n';
        unsigned starts_line_end = is_cr & (in_line_end ^ 1);
        // A CR that starts a line end turns into LF by flipping the bits
        // in which the two differ.
        chunk[out] = (char)(c ^ (starts_line_end * ('\r' ^ '\n')));
        out += 1 - (in_line_end & (is_cr | is_lf));
        in_line_end = is_cr;
    }
    // The last byte starts no line end: a CR there may have its LF in the
    // next chunk.
    unsigned char last = (unsigned char)chunk[length - 1];
    if (!(in_line_end && (last == '\r' || last == '\n'))) chunk[out++] = (char)last;
    return out;
}
