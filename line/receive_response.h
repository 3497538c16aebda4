// Printing what the device sends back: one response at a time, read from the
// port, or fed chunk by chunk by whoever holds the bytes (tests, live output
// at the keyboard).
#ifndef SERCON_RECEIVE_RESPONSE_H
#define SERCON_RECEIVE_RESPONSE_H

#include <stddef.h>

#include "port.h"
#include "response_ends.h"

enum { RECEIVE_BUFFER_SIZE = 4096 };

// What the reader carries from chunk to chunk, and from one response to
// the next: the bytes that came after the end of a response are kept for the
// next, and a line end begun by a CR at the end of one chunk goes on into
// the next.
struct ResponseReader {
    char buffer[RECEIVE_BUFFER_SIZE];
    size_t kept_length;      // bytes at the start of `buffer` not yet printed
    const ResponseEnds *ends;     // of the response being printed; 0: none
    const ResponseEnd *ended_by;  // the end that came, 0 while none has
    // Where the ends hold a prompt, an answer ends only at a prompt: the
    // first end or fail line before it decides the outcome (`decided_by`,
    // with the fail line's start as it came) and the answer goes on, so
    // that the prompt after it does not end the next line's answer.
    int framed_by_prompt;
    const ResponseEnd *decided_by;
    char fail_line[END_TEXT_MAX];
    size_t fail_line_length;
    ResponseMatcher matcher;
    int missing_line_end;    // the last byte printed was not an LF
    int line_end_owed;       // a response ended at a prompt in mid-line and
                             // got its line end here; an LF from the device
                             // before anything else is that line end
    int after_cr;            // the last byte received was a CR, printed as LF
    int raw;                 // the bytes are printed as they came, with no
                             // line-end work and no line end added; the
                             // ends are still looked for in the text as
                             // that work would make it
};

// How feeding a chunk, or reading a whole response, went.  Zero, as from
// response_start, response_finish and print_output, is standard output
// failed; every other outcome lets the run go on.
enum ResponseOutcome {
    RESPONSE_OUTPUT_FAILED = 0,  // status 1, the run ends
    RESPONSE_FAILED,    // receive_response: a failed read, a fail line or no
                        // response (reported); status 1, the run goes on
    RESPONSE_GOES_ON,   // response_feed: the response goes on
    RESPONSE_COMPLETE   // the response ended: at an end in the chunk fed
                        // (reader->ended_by; the rest is kept), or read
                        // whole and as its ends ask
};

// Once per run, before the first response: nothing kept, line ends turned
// into LF (set `raw` after it for the bytes as they came).
void response_init(ResponseReader *reader);

// Begins a response that `ends` may end early (0 or none in it: only a
// quiet line ends it), printing first what came after the last response's
// end.  Zero when standard output failed.  Where `ends` hold a prompt,
// only a prompt ends the response; an end or fail line before it decides
// how the response went.
//
// A CR is a line end at once, also at the very end of a chunk, and an LF
// (or more CRs) that the next chunk begins with belongs to it, in every
// response and between responses: what the device sent prints the same however
// the reads cut it, and no stray CR reaches the output.
int response_start(ResponseReader *reader, const ResponseEnds *ends);

// Turns the chunk's line ends into LF (in place) and prints it up to the
// end of the response, if one comes in it; standard output is flushed.
ResponseOutcome response_feed(ResponseReader *reader, char *chunk,
                              size_t length);

// Ends the response: an LF where its last line had none, and standard output
// flushed.  Zero when standard output failed.
int response_finish(ResponseReader *reader);

// Reads and prints one response with `reader`: until one of `ends` comes,
// or the line has been quiet for the receive time-out, or a read has
// ended early (port.h), which counts as the quiet.  A failed read is
// reported on the error stream, and so are a fail line and, where there
// are ends and a response is due, a response that never reached one.
// `sent_line` is the line that was sent, as the reports name it; 0 where
// no response is due (a blank line, what the device sends unasked).
ResponseOutcome receive_response(PortHandle port, ResponseReader *reader,
                                 const ResponseEnds *ends,
                                 const char *sent_line);

// The same for a response begun already (response_start), whose first
// bytes were fed to `reader` by whoever read them (an upload).
ResponseOutcome receive_rest(PortHandle port, ResponseReader *reader,
                             const char *sent_line);

#endif
