// Printing what the device sends back: one answer at a time, read from the
// port, or fed chunk by chunk by whoever holds the bytes (tests, live output
// at the keyboard).
#ifndef SERCON_RECEIVE_RESPONSE_H
#define SERCON_RECEIVE_RESPONSE_H

#include <stddef.h>

#include "port.h"

enum { RECEIVE_BUFFER_SIZE = 4096 };

// The texts that end an answer early; 0 for none, when only a quiet line
// ends it.
struct AnswerEnds;

// What the reader carries from chunk to chunk, and from one answer to the
// next (bytes received after the end of an answer are kept for the next).
struct ResponseReader {
    char buffer[RECEIVE_BUFFER_SIZE];
    size_t kept_length;      // bytes at the start of `buffer` not yet printed
    const AnswerEnds *ends;  // of the answer being printed
    int missing_line_end;    // the last byte printed was not an LF
};

// How feeding a chunk went.
enum FeedResult {
    FEED_OUTPUT_FAILED = 0,  // standard output failed
    FEED_MORE = 1,           // the answer goes on
    FEED_ANSWER_ENDED = 2    // an end text came; the rest is kept
};

// How an answer went, for the line loop.
enum ResponseOutcome {
    RESPONSE_FAILED = 0,        // status 1, the run goes on
    RESPONSE_COMPLETE = 1,
    RESPONSE_OUTPUT_FAILED = 2  // status 1, the run ends
};

// Once per run, before the first answer: nothing kept.
void response_init(ResponseReader *reader);

// Begins an answer that `ends` may end early (0: none).
void response_start(ResponseReader *reader, const AnswerEnds *ends);

// Turns the chunk's line ends into LF (in place) and prints it.
FeedResult response_feed(ResponseReader *reader, char *chunk, size_t length);

// Ends the answer: an LF where its last line had none, and standard output
// flushed.  Zero when standard output failed.
int response_finish(ResponseReader *reader);

// Everything the program prints on standard output goes through here:
// `length` bytes, then a flush where `flush` is non-zero.  Zero when
// standard output failed.
int print_output(const char *bytes, size_t length, int flush);

// Reads and prints one answer with `reader`, until the line has been quiet
// for the receive time-out; a failed read is reported on the error stream.
ResponseOutcome receive_answer(PortHandle port, ResponseReader *reader,
                               const AnswerEnds *ends);

// One answer with a reader of its own and no end texts.
int receive_response(PortHandle port);

#endif
