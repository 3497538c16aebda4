#include "receive_response.h"

#include <string.h>

#include "line_ends.h"
#include "output.h"
#include "report.h"

void response_init(ResponseReader *reader) {
    reader->kept_length = 0;
    reader->after_cr = 0;
    reader->ends = 0;
    reader->ended_by = 0;
    reader->framed_by_prompt = 0;
    reader->decided_by = 0;
    reader->fail_line_length = 0;
    reader->missing_line_end = 0;
    reader->line_end_owed = 0;
    reader->raw = 0;
}

// The byte that the line-end work makes of `c`, for the ends to look at
// where the bytes are printed as they came: a CR, or a run of them, is an
// LF, and so is an LF that is not the end of such a run.  Zero where `c`
// makes none.
static int mended_byte(ResponseReader *reader, char c, char *mended) {
    int after_cr = reader->after_cr;
    reader->after_cr = c == '\r';
    if (after_cr && (c == '\r' || c == '\n')) return 0;
    *mended = c == '\r' ? '\n' : c;
    return 1;
}

// Hands one received byte to the matcher, as the line-end work makes it
// where the bytes are printed as they came; the end it completes, or 0.
static const ResponseEnd *match_byte(ResponseReader *reader, char c) {
    if (!reader->raw) return matcher_take(&reader->matcher, reader->ends, c);
    char mended;
    if (!mended_byte(reader, c, &mended)) return 0;
    return matcher_take(&reader->matcher, reader->ends, mended);
}

static int holds_prompt(const ResponseEnds *ends) {
    for (int i = 0; ends != 0 && i < ends->count; i++)
        if (ends->ends[i].kind == PROMPT) return 1;
    return 0;
}

// The first end or fail line of a response framed by a prompt decides
// its outcome; a fail line is kept as it came, for the report.
static void decide(ResponseReader *reader, const ResponseEnd *end) {
    if (reader->decided_by != 0) return;
    reader->decided_by = end;
    if (end->kind != FAIL_LINE) return;
    const char *line;
    size_t length = matcher_line(&reader->matcher, &line);
    memcpy(reader->fail_line, line, length);
    reader->fail_line_length = length;
}

// Where an end comes; zero where the response goes on past it.
static int takes_end(ResponseReader *reader, const ResponseEnd *end) {
    if (end == 0) return 0;
    if (reader->framed_by_prompt && end->kind != PROMPT) {
        decide(reader, end);
        return 0;
    }
    if (end->kind == FAIL_LINE) decide(reader, end);
    reader->ended_by = end;
    return 1;
}

// A prompt may end its line ("ready>" CR LF): the line end printed for it
// at the end of its response stands for the device's own, which is not
// printed a second time as an empty line.  Returns how many of the bytes,
// about to be printed, that takes.
static size_t take_owed_line_end(ResponseReader *reader, const char *bytes,
                                 size_t length) {
    if (!reader->line_end_owed || length == 0) return 0;
    reader->line_end_owed = 0;
    return bytes[0] == '\n' ? 1 : 0;
}

// What came after the last response's end was there before the line that
// this response answers, so it ends nothing; it is only watched for where
// lines begin.
static int print_kept(ResponseReader *reader) {
    size_t length = reader->kept_length;
    reader->kept_length = 0;
    size_t skip = take_owed_line_end(reader, reader->buffer, length);
    const char *kept = reader->buffer + skip;
    length -= skip;
    if (length == 0) return 1;
    for (size_t i = 0; reader->ends != 0 && i < length; i++)
        match_byte(reader, kept[i]);
    reader->missing_line_end = kept[length - 1] != '\n';
    return print_output(kept, length, 1);
}

int response_start(ResponseReader *reader, const ResponseEnds *ends) {
    reader->ends = ends != 0 && ends->count > 0 ? ends : 0;
    reader->ended_by = 0;
    reader->framed_by_prompt = holds_prompt(reader->ends);
    reader->decided_by = 0;
    reader->fail_line_length = 0;
    reader->missing_line_end = 0;
    matcher_start(&reader->matcher);
    return print_kept(reader);
}

// The CRs and the one LF that continue a line end begun by a CR at the end
// of the last chunk; returns how many bytes they take.
static size_t skip_line_end_begun(ResponseReader *reader, const char *chunk,
                                  size_t length) {
    if (!reader->after_cr) return 0;
    size_t skip = 0;
    while (skip < length && chunk[skip] == '\r') skip++;
    if (skip == length) return skip;
    reader->after_cr = 0;
    return chunk[skip] == '\n' ? skip + 1 : skip;
}

// Mends the chunk's line ends in place; returns where the mended bytes
// begin, with their count in `length`.
static char *mend_line_ends(ResponseReader *reader, char *chunk,
                            size_t *length) {
    size_t skip = skip_line_end_begun(reader, chunk, *length);
    chunk += skip;
    *length -= skip;
    if (*length == 0) return chunk;
    char last = chunk[*length - 1];
    *length = normalise_line_ends(chunk, *length);
    if (last == '\r') {
        // Every CR begins a line end; whether an LF follows to share it is
        // for the next chunk to say.
        chunk[*length - 1] = '\n';
        reader->after_cr = 1;
    }
    return chunk;
}

// How many of the mended bytes belong to the response.
static size_t find_response_end(ResponseReader *reader, const char *chunk,
                                size_t length) {
    for (size_t i = 0; i < length; i++) {
        const ResponseEnd *end = match_byte(reader, chunk[i]);
        if (takes_end(reader, end)) return i + 1;
    }
    return length;
}

ResponseOutcome response_feed(ResponseReader *reader, char *chunk,
                              size_t length) {
    if (!reader->raw) chunk = mend_line_ends(reader, chunk, &length);
    size_t skip = take_owed_line_end(reader, chunk, length);
    chunk += skip;
    length -= skip;
    if (length == 0) return RESPONSE_GOES_ON;
    size_t printed = reader->ends ? find_response_end(reader, chunk, length)
                                  : length;
    if (!print_output(chunk, printed, 1)) return RESPONSE_OUTPUT_FAILED;
    reader->missing_line_end = chunk[printed - 1] != '\n';
    if (reader->ended_by == 0) return RESPONSE_GOES_ON;
    memmove(reader->buffer, chunk + printed, length - printed);
    reader->kept_length = length - printed;
    return RESPONSE_COMPLETE;
}

int response_finish(ResponseReader *reader) {
    size_t length = reader->missing_line_end && !reader->raw ? 1 : 0;
    reader->missing_line_end = 0;
    if (length != 0)
        reader->line_end_owed =
            reader->ended_by != 0 && reader->ended_by->kind == PROMPT;
    return print_output("\n", length, 1);
}

static ResponseOutcome read_to_end(PortHandle port, ResponseReader *reader) {
    for (;;) {
        uint32_t count = RECEIVE_BUFFER_SIZE - 1;
        PortRead read = port_read_chunk(port, reader->buffer, &count);
        if (read == PORT_READ_FAILED) {
            // A signal ends the run, and is no failure of the port.
            if (!port_interrupted()) report_port_error("Error reading from");
            return RESPONSE_FAILED;
        }
        if (count == 0) break;
        ResponseOutcome fed = response_feed(reader, reader->buffer, count);
        if (fed != RESPONSE_GOES_ON) return fed;
        // A read ended early (a typed line that has waited long enough)
        // ends the response as a quiet line would.
        if (read == PORT_READ_ENDED_EARLY) break;
    }
    // A last line without its line end still counts.
    if (reader->ends != 0) {
        const ResponseEnd *end =
            matcher_at_quiet(&reader->matcher, reader->ends);
        if (end != 0) decide(reader, end);
        if (!reader->framed_by_prompt) reader->ended_by = end;
    }
    return RESPONSE_COMPLETE;
}

// Whether a complete response did what its ends ask: an end or fail line
// decides, and where none came, a prompt; where the prompt never came,
// what the line decided stands.
static ResponseOutcome judge_response(const ResponseReader *reader,
                                      const char *sent_line) {
    if (reader->ends == 0) return RESPONSE_COMPLETE;
    const ResponseEnd *end =
        reader->decided_by != 0 ? reader->decided_by : reader->ended_by;
    if (end == 0) {
        if (sent_line == 0) return RESPONSE_COMPLETE;
        report_no_response(sent_line);
        return RESPONSE_FAILED;
    }
    if (end->kind != FAIL_LINE) return RESPONSE_COMPLETE;
    report_device_error(reader->fail_line, reader->fail_line_length,
                        sent_line);
    return RESPONSE_FAILED;
}

ResponseOutcome receive_response(PortHandle port, ResponseReader *reader,
                                 const ResponseEnds *ends,
                                 const char *sent_line) {
    if (!response_start(reader, ends)) return RESPONSE_OUTPUT_FAILED;
    return receive_rest(port, reader, sent_line);
}

ResponseOutcome receive_rest(PortHandle port, ResponseReader *reader,
                             const char *sent_line) {
    ResponseOutcome outcome = read_to_end(port, reader);
    if (outcome == RESPONSE_OUTPUT_FAILED) return outcome;
    if (!response_finish(reader)) return RESPONSE_OUTPUT_FAILED;
    if (outcome == RESPONSE_FAILED) return outcome;
    // A response cut short by a signal is no fault of the device.
    if (port_interrupted()) return outcome;
    return judge_response(reader, sent_line);
}
