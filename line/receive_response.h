// Printing what the device sends back: one answer at a time, read from the
// port, or fed chunk by chunk by whoever holds the bytes (tests, live output
// at the keyboard).
#ifndef SERCON_RECEIVE_RESPONSE_H
#define SERCON_RECEIVE_RESPONSE_H

#include <stddef.h>

#include "response_ends.h"
#include "port.h"

enum { RECEIVE_BUFFER_SIZE = 4096 };

// What the reader carries from chunk to chunk, and from one answer to the
// next: the bytes that came after the end of an answer are kept for the
// next, and a line end begun by a CR at the end of one chunk goes on into
// the next.
struct ResponseReader {
    char buffer[RECEIVE_BUFFER_SIZE];
    size_t kept_length;      // bytes at the start of `buffer` not yet printed
    const AnswerEnds *ends;  // of the answer being printed; 0 for none
    const AnswerEnd *ended_by;  // the end that came, 0 while none has
    AnswerMatcher matcher;
    int missing_line_end;    // the last byte printed was not an LF
    int line_end_owed;       // an answer ended at a prompt in mid-line and
                             // got its line end here; an LF from the device
                             // before anything else is that line end
    int after_cr;            // the last byte received was a CR, printed as LF
};

// How feeding a chunk, or reading a whole answer, went.  Zero, as from
// response_start, response_finish and print_output, is standard output
// failed; every other outcome lets the run go on.
enum ResponseOutcome {
    RESPONSE_OUTPUT_FAILED = 0,  // status 1, the run ends
    RESPONSE_FAILED,    // receive_answer: a failed read, a fail line or no
                        // answer (reported); status 1, the run goes on
    RESPONSE_GOES_ON,   // response_feed: the answer goes on
    RESPONSE_COMPLETE   // the answer ended: at an end in the chunk fed
                        // (reader->ended_by; the rest is kept), or read
                        // whole and as its ends ask
};

// Once per run, before the first answer: nothing kept.
void response_init(ResponseReader *reader);

// Begins an answer that `ends` may end early (0 or none in it: only a
// quiet line ends it), printing first what came after the last answer's
// end.  Zero when standard output failed.
//
// A CR is a line end at once, also at the very end of a chunk, and an LF
// (or more CRs) that the next chunk begins with belongs to it, in every
// answer and between answers: what the device sent prints the same however
// the reads cut it, and no stray CR reaches the output.
int response_start(ResponseReader *reader, const AnswerEnds *ends);

// Turns the chunk's line ends into LF (in place) and prints it up to the
// end of the answer, if one comes in it; standard output is flushed.
ResponseOutcome response_feed(ResponseReader *reader, char *chunk,
                              size_t length);

// Ends the answer: an LF where its last line had none, and standard output
// flushed.  Zero when standard output failed.
int response_finish(ResponseReader *reader);

// Everything the program prints on standard output goes through here:
// `length` bytes, then a flush where `flush` is non-zero.  Zero when
// standard output failed.
int print_output(const char *bytes, size_t length, int flush);

// Reads and prints one answer with `reader`: until one of `ends` comes, or
// the line has been quiet for the receive time-out.  A failed read is
// reported on the error stream, and so are a fail line and, where there
// are ends and an answer is due, an answer that never reached one.
// `answered` is the line that was sent, as the reports name it; 0 where
// no answer is due (a blank line, what the device sends unasked).
ResponseOutcome receive_answer(PortHandle port, ResponseReader *reader,
                               const AnswerEnds *ends, const char *answered);

#endif
