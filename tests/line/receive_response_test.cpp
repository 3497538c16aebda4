#include "receive_response.h"

#include <errno.h>
#include <gtest/gtest.h>

#include "fake_port.h"

namespace {

using fake_port::chunk;
using fake_port::failure;

struct ReceiveCase {
    const char *name;
    std::deque<fake_port::Read> reads;  // then quiet, unless one fails
    std::string printed;
    int result;
};

class ReceiveResponseTest : public testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveResponseTest, PrintsChunksWithLineEndsMended) {
    fake_port::Script script;
    script.reads = GetParam().reads;
    fake_port::reset(script);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int result = receive_response(7);
    std::string printed = testing::internal::GetCapturedStdout();
    std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, GetParam().printed);
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(reported, result ? "" : "Error reading from com: Input/output error\n");
}

// The same chunks fed by hand, as live output is, print the same; a read
// failure is the feeder's to report, so only the bytes before it count.
TEST_P(ReceiveResponseTest, FeedingTheChunksPrintsTheSame) {
    ResponseReader reader;
    response_init(&reader);
    response_start(&reader, 0);
    testing::internal::CaptureStdout();
    for (const fake_port::Read &read : GetParam().reads) {
        if (read.fails) break;
        std::string bytes = read.bytes;
        EXPECT_EQ(response_feed(&reader, &bytes[0], bytes.size()), FEED_MORE);
    }
    EXPECT_NE(response_finish(&reader), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().printed);
}

std::string bytes(const char *text, size_t length) {
    return std::string(text, length);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ReceiveResponseTest,
    testing::Values(
        ReceiveCase{"crlf", {chunk("OK\r\n")}, "OK\n", 1},
        ReceiveCase{"lone_cr", {chunk("A\rB")}, "A\nB\n", 1},
        ReceiveCase{"cr_run", {chunk("A\r\r\nB\r\n")}, "A\nB\n", 1},
        ReceiveCase{"lf_cr", {chunk("A\n\rB")}, "A\n\nB\n", 1},
        ReceiveCase{"split_crlf", {chunk("A\r"), chunk("\nB")}, "A\r\nB\n", 1},
        ReceiveCase{"no_line_end", {chunk("AB")}, "AB\n", 1},
        ReceiveCase{"quiet", {}, "", 1},
        ReceiveCase{"then_failure", {chunk("AB"), failure(EIO)}, "AB\n", 0},
        ReceiveCase{"failure_first", {failure(EIO)}, "", 0},
        ReceiveCase{"crlf_then_failure", {chunk("A\r\n"), failure(EIO)}, "A\n", 0},
        ReceiveCase{"cr_alone", {chunk("\r")}, "\r\n", 1},
        ReceiveCase{"two_chunks", {chunk("A\r\n"), chunk("B")}, "A\nB\n", 1},
        ReceiveCase{"overprint", {chunk("A\r"), chunk("B")}, "A\rB\n", 1},
        // A zero byte from the device is printed with the rest of the
        // chunk, and the chunk's real last byte decides the line end.
        ReceiveCase{"zero_byte", {chunk(bytes("A\0B\r\n", 5))}, bytes("A\0B\n", 4), 1},
        ReceiveCase{"zero_byte_last", {chunk(bytes("A\0", 2))}, bytes("A\0\n", 3), 1}),
    [](const testing::TestParamInfo<ReceiveCase> &info) {
        return std::string(info.param.name);
    });

TEST(ReceiveResponse, FullChunkLeavesRoomForTerminator) {
    fake_port::Script script;
    script.reads = {chunk(std::string(5000, 'x'))};
    fake_port::reset(script);
    testing::internal::CaptureStdout();
    receive_response(7);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, std::string(RECEIVE_BUFFER_SIZE - 1, 'x') + "\n");
}

}  // namespace
