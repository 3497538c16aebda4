#include "receive_response.h"

#include <stdio.h>

#include "line_ends.h"
#include "report.h"

int print_output(const char *bytes, size_t length, int flush) {
    // Written by length, so that a zero byte from the device does not cut
    // the rest off.
    if (length != 0) fwrite(bytes, 1, length, stdout);
    if (flush) fflush(stdout);
    return 1;
}

void response_init(ResponseReader *reader) {
    reader->kept_length = 0;
    response_start(reader, 0);
}

void response_start(ResponseReader *reader, const AnswerEnds *ends) {
    reader->ends = ends;
    reader->missing_line_end = 0;
}

FeedResult response_feed(ResponseReader *reader, char *chunk, size_t length) {
    if (length == 0) return FEED_MORE;
    length = normalise_line_ends(chunk, length);
    if (!print_output(chunk, length, 0)) return FEED_OUTPUT_FAILED;
    reader->missing_line_end = chunk[length - 1] != '\n';
    return FEED_MORE;
}

int response_finish(ResponseReader *reader) {
    size_t length = reader->missing_line_end ? 1 : 0;
    reader->missing_line_end = 0;
    return print_output("\n", length, 1);
}

ResponseOutcome receive_answer(PortHandle port, ResponseReader *reader,
                               const AnswerEnds *ends) {
    response_start(reader, ends);
    ResponseOutcome outcome = RESPONSE_COMPLETE;
    for (;;) {
        uint32_t count = RECEIVE_BUFFER_SIZE - 1;
        if (!port_read_chunk(port, reader->buffer, &count)) {
            outcome = RESPONSE_FAILED;
            report_error("Error reading from com");
            break;
        }
        if (count == 0) break;
        FeedResult fed = response_feed(reader, reader->buffer, count);
        if (fed == FEED_OUTPUT_FAILED) return RESPONSE_OUTPUT_FAILED;
    }
    if (!response_finish(reader)) return RESPONSE_OUTPUT_FAILED;
    return outcome;
}

int receive_response(PortHandle port) {
    ResponseReader reader;
    response_init(&reader);
    return receive_answer(port, &reader, 0) == RESPONSE_COMPLETE;
}
