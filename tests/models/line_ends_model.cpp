#include "line_ends_model.h"

#include <string.h>

namespace {

// Moves the bytes behind `at`, the terminator included, one place left.
void remove_byte(char *chunk, size_t at, size_t *length) {
    memmove(chunk + at, chunk + at + 1, *length - at);
    --*length;
}

}  // namespace

size_t model_line_ends(char *chunk, size_t length) {
    chunk[length] = 0;
    // The bound is read afresh on every turn, since removals shorten the
    // chunk; the last byte never starts a line end.
    for (size_t i = 0; i + 1 < length; i++) {
        if (chunk[i] != '\r') continue;
        chunk[i] = '\n';
        while (chunk[i + 1] == '\r') remove_byte(chunk, i + 1, &length);
        if (chunk[i + 1] == '\n') remove_byte(chunk, i + 1, &length);
    }
    return length;
}
