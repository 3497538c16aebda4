/*
 * Decides byte by byte whether a response has reached one of its ends. Each byte is recorded
 * twice: in the start of the current line, searched when its LF comes or the line goes quiet, and
 * in a ring of the latest bytes, searched for prompts when the byte completed no line end.
 * matcher_start must come before a response's first byte.
 */
#include "response_ends.h"

#include <string.h>

int add_response_end(ResponseEnds *ends, ResponseEndKind kind,
                     const char *text) {
    size_t length = strlen(text);
    // An empty text would match at once, and one above 127 bytes could not fit in the line kept
    // for comparing.
    if (length == 0 || length > END_TEXT_MAX) return 0;
    if (ends->count == RESPONSE_ENDS_MAX) return 0;
    ResponseEnd *end = &ends->ends[ends->count++];
    end->kind = kind;
    end->text = text;
    end->length = length;
    return 1;
}

void matcher_start(ResponseMatcher *matcher) {
    matcher->line_length = 0;
    matcher->line_done = 0;
    matcher->tail_count = 0;
    matcher->tail_next = 0;
}

static int line_begins_with(const ResponseMatcher *matcher,
                            const ResponseEnd *end) {
    return matcher->line_length >= end->length &&
           memcmp(matcher->line, end->text, end->length) == 0;
}

// Whether `end` says more about a line that both begin than `best` does:
// it is longer ("CONNECT FAILED" over "CONNECT"), or the same text as a
// refusal, so that the order of the command line decides nothing.
static int says_more(const ResponseEnd *end, const ResponseEnd *best) {
    if (best == 0 || end->length > best->length) return 1;
    return end->length == best->length && end->kind == FAIL_LINE;
}

static const ResponseEnd *matching_line_end(const ResponseMatcher *matcher,
                                            const ResponseEnds *ends) {
    const ResponseEnd *best = 0;
    for (int i = 0; i < ends->count; i++) {
        const ResponseEnd *end = &ends->ends[i];
        if (end->kind != PROMPT && line_begins_with(matcher, end) &&
            says_more(end, best))
            best = end;
    }
    return best;
}

// Compared from its last byte back, which for most bytes received is the
// only comparison made.
static int tail_ends_with(const ResponseMatcher *matcher,
                          const ResponseEnd *end) {
    // matcher_start leaves old bytes in the ring; this count keeps them out of the comparison.
    if (matcher->tail_count < end->length) return 0;
    uint32_t at = matcher->tail_next;
    for (size_t i = end->length; i > 0; i--) {
        // Steps back around the ring: from 0 the unsigned subtraction wraps, and the mask makes it
        // 127.
        at = (at - 1) & (RESPONSE_TAIL_SIZE - 1);
        if (matcher->tail[at] != end->text[i - 1]) return 0;
    }
    return 1;
}

static const ResponseEnd *matching_prompt(const ResponseMatcher *matcher,
                                          const ResponseEnds *ends) {
    for (int i = 0; i < ends->count; i++) {
        const ResponseEnd *end = &ends->ends[i];
        // The first match in table order wins here, not the longest.
        if (end->kind == PROMPT && tail_ends_with(matcher, end)) return end;
    }
    return 0;
}

static void note_byte(ResponseMatcher *matcher, char byte) {
    matcher->tail[matcher->tail_next] = byte;
    matcher->tail_next = (matcher->tail_next + 1) & (RESPONSE_TAIL_SIZE - 1);
    if (matcher->tail_count < RESPONSE_TAIL_SIZE) matcher->tail_count++;
    // The finished line is dropped only when another byte comes, so matcher_line can still give it
    // after its LF.
    if (matcher->line_done) {
        matcher->line_length = 0;
        matcher->line_done = 0;
    }
    if (byte == '\n') {
        matcher->line_done = 1;
    } else if (matcher->line_length < END_TEXT_MAX) {
        // Bytes past the limit are dropped from the line, though the ring still gets them.
        matcher->line[matcher->line_length++] = byte;
    }
}

const ResponseEnd *matcher_take(ResponseMatcher *matcher,
                                const ResponseEnds *ends, char byte) {
    note_byte(matcher, byte);
    const ResponseEnd *end = 0;
    if (byte == '\n') end = matching_line_end(matcher, ends);
    return end != 0 ? end : matching_prompt(matcher, ends);
}

const ResponseEnd *matcher_at_quiet(const ResponseMatcher *matcher,
                                    const ResponseEnds *ends) {
    // A finished line was already compared at its LF.
    if (matcher->line_done) return 0;
    return matching_line_end(matcher, ends);
}

// The pointer leads into the matcher, so later bytes overwrite the text, which has no terminator.
size_t matcher_line(const ResponseMatcher *matcher, const char **line) {
    *line = matcher->line;
    return matcher->line_length;
}
