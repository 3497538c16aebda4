// normalise_line_ends against the step-by-step model on one chunk of up to
// 4095 bytes, the most one read delivers.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "line_ends.h"
#include "models/line_ends_model.h"

enum { MAX_CHUNK = 4095 };

namespace {

void fail(const char *what, size_t length) {
    fprintf(stderr, "line ends: %s (chunk of %zu bytes)\n", what, length);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > MAX_CHUNK) size = MAX_CHUNK;
    // Exactly the chunk and its terminator, so that the sanitizer sees any
    // step past the end.
    char *fast = (char *)malloc(size + 1);
    char *slow = (char *)malloc(size + 1);
    memcpy(fast, data, size);
    memcpy(slow, data, size);
    fast[size] = 0;
    size_t fast_length = normalise_line_ends(fast, size);
    size_t slow_length = model_line_ends(slow, size);
    if (fast_length > size) fail("the chunk grew", size);
    if (fast_length != slow_length) fail("lengths differ from the model", size);
    if (memcmp(fast, slow, fast_length) != 0)
        fail("bytes differ from the model", size);
    // A lone CR at the very end is kept for the next chunk's LF.
    if (size > 0 && data[size - 1] == '\r' && !memchr(data, '\r', size - 1) &&
        (fast_length != size || fast[size - 1] != '\r'))
        fail("a CR that ends the chunk was changed", size);
    free(fast);
    free(slow);
    return 0;
}
