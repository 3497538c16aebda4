#include "line_ends.h"

size_t normalise_line_ends(char *chunk, size_t length) {
    size_t out = 0;
    size_t in = 0;
    while (in < length) {
        char c = chunk[in++];
        if (c == '\r' && in < length) {
            while (in < length && chunk[in] == '\r') in++;
            if (in < length && chunk[in] == '\n') in++;
            c = '\n';
        }
        chunk[out++] = c;
    }
    return out;
}
