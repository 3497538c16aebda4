// The texts that end a response before the line goes quiet: end:, fail: and
// prompt: on the command line.
#ifndef SERCON_RESPONSE_ENDS_H
#define SERCON_RESPONSE_ENDS_H

#include <stddef.h>
#include <stdint.h>

enum {
    RESPONSE_ENDS_MAX = 16,  // texts on one command line
    END_TEXT_MAX = 127,      // bytes in one text
    // The last bytes received, for a prompt; a power of two above the
    // longest text.
    RESPONSE_TAIL_SIZE = 128
};

enum ResponseEndKind {
    END_LINE,   // a line that begins with the text ends the response
    FAIL_LINE,  // the same, and the device has refused the line
    PROMPT      // what has been received ends with the text
};

struct ResponseEnd {
    ResponseEndKind kind;
    const char *text;  // not terminated: compared for `length` bytes
    size_t length;
};

struct ResponseEnds {
    ResponseEnd ends[RESPONSE_ENDS_MAX];
    int count;
};

// Adds one end; zero where the text is empty or longer than
// END_TEXT_MAX, or the table is full.  The text is not copied.
int add_response_end(ResponseEnds *ends, ResponseEndKind kind,
                     const char *text);

// Watches the printed bytes of one response for its ends.
struct ResponseMatcher {
    char line[END_TEXT_MAX];  // the start of the line being received
    size_t line_length;       // bytes of it held, at most END_TEXT_MAX
    int line_done;            // its LF came; the next byte begins a line
    char tail[RESPONSE_TAIL_SIZE];
    uint32_t tail_count;      // bytes in `tail`, at most its size
    uint32_t tail_next;       // where the next byte goes
};

// A new response: it begins a line.
void matcher_start(ResponseMatcher *matcher);

// Takes the next byte as printed (line ends already LF); returns the end
// that it completes, or 0.
const ResponseEnd *matcher_take(ResponseMatcher *matcher,
                                const ResponseEnds *ends, char byte);

// The end that the last line makes when the line goes quiet before its LF
// came, or 0.
const ResponseEnd *matcher_at_quiet(const ResponseMatcher *matcher,
                                    const ResponseEnds *ends);

// The start of the last line taken, without its LF; returns its length.
size_t matcher_line(const ResponseMatcher *matcher, const char **line);

#endif
