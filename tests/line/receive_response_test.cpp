#include "receive_response.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "fake_port.h"
#include "line_ends_model.h"

namespace {

using fake_port::chunk;
using fake_port::failure;

// One response, as the line loop reads it, with a reader of its own and no
// ends.
int receive_alone(PortHandle port) {
    ResponseReader reader;
    response_init(&reader);
    return receive_response(port, &reader, 0, "AT") == RESPONSE_COMPLETE;
}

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
    int result = receive_alone(7);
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
        EXPECT_EQ(response_feed(&reader, &bytes[0], bytes.size()),
                  RESPONSE_GOES_ON);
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
        // A CR that ends a chunk is a line end at once; the LF that the
        // next chunk begins with is part of it, and so are more CRs.
        ReceiveCase{"split_crlf", {chunk("A\r"), chunk("\nB")}, "A\nB\n", 1},
        ReceiveCase{"split_cr_run", {chunk("A\r"), chunk("\r"), chunk("\r\nB\r")},
                    "A\nB\n", 1},
        ReceiveCase{"no_line_end", {chunk("AB")}, "AB\n", 1},
        ReceiveCase{"quiet", {}, "", 1},
        ReceiveCase{"then_failure", {chunk("AB"), failure(EIO)}, "AB\n", 0},
        ReceiveCase{"failure_first", {failure(EIO)}, "", 0},
        ReceiveCase{"crlf_then_failure", {chunk("A\r\n"), failure(EIO)}, "A\n", 0},
        ReceiveCase{"cr_alone", {chunk("\r")}, "\n", 1},
        ReceiveCase{"two_chunks", {chunk("A\r\n"), chunk("B")}, "A\nB\n", 1},
        ReceiveCase{"cr_then_text", {chunk("A\r"), chunk("B")}, "A\nB\n", 1},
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
    receive_alone(7);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, std::string(RECEIVE_BUFFER_SIZE - 1, 'x') + "\n");
}

}  // namespace

namespace {

struct Response {
    const char *sent_line;  // the line sent; 0 where no answer is due
    std::string printed;
    std::string reported;
    ResponseOutcome outcome;
};

struct ExchangeCase {
    const char *name;
    std::vector<std::pair<ResponseEndKind, const char *>> ends;
    std::deque<fake_port::Read> reads;  // shared by the answers, in turn
    std::vector<Response> responses;
};

class ResponseEndsTest : public testing::TestWithParam<ExchangeCase> {};

// Several answers read through one reader, so that what one answer leaves
// shows in the next.
TEST_P(ResponseEndsTest, EndsResponsesAndKeepsTheRest) {
    const ExchangeCase &c = GetParam();
    ResponseEnds ends = {};
    for (const auto &end : c.ends) add_response_end(&ends, end.first, end.second);
    fake_port::Script script;
    script.reads = c.reads;
    fake_port::reset(script);
    ResponseReader reader;
    response_init(&reader);
    for (size_t i = 0; i < c.responses.size(); i++) {
        const Response &expected = c.responses[i];
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ResponseOutcome outcome =
            receive_response(7, &reader, &ends, expected.sent_line);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected.printed) << i;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected.reported) << i;
        EXPECT_EQ(outcome, expected.outcome) << i;
    }
}

const char no_answer[] = "Error reading from com: no answer to \"AT\"\n";

INSTANTIATE_TEST_SUITE_P(
    Exchanges, ResponseEndsTest,
    testing::Values(
        // The second chunk is not read for the first answer.
        ExchangeCase{"ends_at_once",
                     {{END_LINE, "OK"}},
                     {chunk("AT\r\r\nOK\r\n"), chunk("late\r\n")},
                     {{"AT", "AT\nOK\n", "", RESPONSE_COMPLETE},
                      {"AT", "late\n", no_answer, RESPONSE_FAILED}}},
        ExchangeCase{"end_line_split",
                     {{END_LINE, "OK"}},
                     {chunk("AT\r\nO"), chunk("K\r\n"), chunk("next\r\n")},
                     {{"AT", "AT\nOK\n", "", RESPONSE_COMPLETE},
                      {0, "next\n", "", RESPONSE_COMPLETE}}},
        ExchangeCase{"end_text_split",
                     {{END_LINE, "CONNECT"}},
                     {chunk("CON"), chunk("NE"), chunk("CT 9600\r\n"), chunk("x")},
                     {{"AT", "CONNECT 9600\n", "", RESPONSE_COMPLETE}}},
        // A CR ends the line at once; its LF, read with the next answer,
        // makes no empty line.
        ExchangeCase{"crlf_split",
                     {{END_LINE, "OK"}},
                     {chunk("OK\r"), chunk("\nAT\r\r"), chunk("\nOK\r\n")},
                     {{"AT", "OK\n", "", RESPONSE_COMPLETE},
                      {"AT", "AT\nOK\n", "", RESPONSE_COMPLETE}}},
        ExchangeCase{"rest_kept_unmatched",
                     {{END_LINE, "OK"}},
                     {chunk("OK\r\nOK\r\nRI"), chunk("NG\r\nOK\r\n")},
                     {{"AT", "OK\n", "", RESPONSE_COMPLETE},
                      {"AT", "OK\nRING\nOK\n", "", RESPONSE_COMPLETE}}},
        ExchangeCase{"fail_line",
                     {{END_LINE, "OK"}, {FAIL_LINE, "ERROR"}},
                     {chunk("ATX\r\nERROR 4\r\n"), chunk("AT\r\nOK\r\n")},
                     {{"AT", "ATX\nERROR 4\n", "Error from device: ERROR 4 (to \"AT\")\n", RESPONSE_FAILED},
                      {"AT", "AT\nOK\n", "", RESPONSE_COMPLETE}}},
        // Seen after a blank line, a refusal answers no line of ours.
        ExchangeCase{"fail_line_unasked",
                     {{FAIL_LINE, "ERROR"}},
                     {chunk("ERROR\r\n")},
                     {{0, "ERROR\n", "Error from device: ERROR\n", RESPONSE_FAILED}}},
        ExchangeCase{"no_answer",
                     {{END_LINE, "OK"}},
                     {chunk("AT\r\n")},
                     {{"AT", "AT\n", no_answer, RESPONSE_FAILED},
                      {"AT", "", no_answer, RESPONSE_FAILED}}},
        ExchangeCase{"blank_line_shows_what_came",
                     {{END_LINE, "OK"}},
                     {chunk("RING\r\n")},
                     {{0, "RING\n", "", RESPONSE_COMPLETE},
                      {0, "", "", RESPONSE_COMPLETE}}},
        ExchangeCase{"last_line_without_line_end",
                     {{END_LINE, "OK"}, {FAIL_LINE, "ERROR"}},
                     {chunk("OK"), chunk("\r\nERROR")},
                     {{"AT", "OK\n", "", RESPONSE_COMPLETE},
                      {"AT", "ERROR\n", "Error from device: ERROR (to \"AT\")\n", RESPONSE_FAILED}}},
        ExchangeCase{"prompt",
                     {{PROMPT, "$ "}},
                     {chunk("ls\r\na b\r\n$"), chunk(" "), chunk("echo\r\n$ ")},
                     {{"AT", "ls\na b\n$ \n", "", RESPONSE_COMPLETE},
                      {"AT", "echo\n$ \n", "", RESPONSE_COMPLETE}}},
        // The line end given to a prompt that ends its line stands for the
        // device's own, whether that comes in the same read or a later one.
        ExchangeCase{"prompt_ending_its_line",
                     {{PROMPT, "ready>"}},
                     {chunk("boot\r\nready>"), chunk("\r\n"),
                      chunk("ok\r\nready>\r\n")},
                     {{"AT", "boot\nready>\n", "", RESPONSE_COMPLETE},
                      {"AT", "ok\nready>\n", "", RESPONSE_COMPLETE},
                      {0, "", "", RESPONSE_COMPLETE}}},
        // With a prompt among the ends only a prompt ends an answer: the
        // first end or fail line before it decides the outcome, and the
        // prompt that follows it belongs to the same answer, not the next.
        ExchangeCase{"fail_line_before_prompt",
                     {{FAIL_LINE, "Unknown command"}, {PROMPT, "=> "}},
                     {chunk("foo\r\nUnknown command 'foo' - try 'help'\r\n=> "),
                      chunk("version\r\nU-Boot 2024.01\r\n\r\n=> ")},
                     {{"foo", "foo\nUnknown command 'foo' - try 'help'\n=> \n",
                       "Error from device: Unknown command 'foo' - try 'help' (to \"foo\")\n",
                       RESPONSE_FAILED},
                      {"version", "version\nU-Boot 2024.01\n\n=> \n", "",
                       RESPONSE_COMPLETE}}},
        ExchangeCase{"first_line_decides_before_prompt",
                     {{END_LINE, "OK"}, {FAIL_LINE, "ERROR"}, {PROMPT, "> "}},
                     {chunk("OK\r\nERROR\r\n> "), chunk("ERROR 3\r\nOK\r\n> ")},
                     {{"AT", "OK\nERROR\n> \n", "", RESPONSE_COMPLETE},
                      {"AT", "ERROR 3\nOK\n> \n",
                       "Error from device: ERROR 3 (to \"AT\")\n", RESPONSE_FAILED}}},
        // Where the prompt never comes, the line that came decides; a line
        // without its line end still counts, and without either the answer
        // is missing.
        ExchangeCase{"prompt_never_comes",
                     {{END_LINE, "OK"}, {FAIL_LINE, "ERROR"}, {PROMPT, "> "}},
                     {chunk("OK\r\n"), chunk(""), chunk("ERROR"),
                      chunk(""), chunk("x\r\n")},
                     {{"AT", "OK\n", "", RESPONSE_COMPLETE},
                      {"AT", "ERROR\n", "Error from device: ERROR (to \"AT\")\n",
                       RESPONSE_FAILED},
                      {"AT", "x\n", no_answer, RESPONSE_FAILED}}},
        // A read ended early (a typed line that has waited) ends the
        // answer as a quiet line would, after its bytes.
        ExchangeCase{"read_ended_early",
                     {{END_LINE, "OK"}},
                     {chunk("AT\r\n"), fake_port::ended_early("busy"),
                      chunk("OK\r\n")},
                     {{"AT", "AT\nbusy\n", no_answer, RESPONSE_FAILED},
                      {"AT", "OK\n", "", RESPONSE_COMPLETE}}},
        ExchangeCase{"read_failure",
                     {{END_LINE, "OK"}},
                     {chunk("AT\r\n"), failure(EIO)},
                     {{"AT", "AT\n", "Error reading from com: Input/output error\n", RESPONSE_FAILED}}}),
    [](const testing::TestParamInfo<ExchangeCase> &info) {
        return std::string(info.param.name);
    });

// A CR LF split between chunks is one line end in answers without ends,
// in answers with them and between them, and across the end of one
// answer into the next.
TEST(ResponseEnds, MendingAcrossChunksHoldsInEveryResponse) {
    ResponseEnds ends = {};
    add_response_end(&ends, END_LINE, "OK");
    ResponseReader reader;
    response_init(&reader);
    testing::internal::CaptureStdout();
    response_start(&reader, 0);
    std::string chunks[] = {"A\r", "\nB"};
    for (std::string &chunk : chunks) response_feed(&reader, &chunk[0], chunk.size());
    response_finish(&reader);
    response_start(&reader, &ends);
    std::string ok = "OK\r";
    EXPECT_EQ(response_feed(&reader, &ok[0], ok.size()), RESPONSE_COMPLETE);
    response_finish(&reader);
    response_start(&reader, 0);
    std::string more[] = {"\nC\r", "\nD"};
    for (std::string &chunk : more) response_feed(&reader, &chunk[0], chunk.size());
    response_finish(&reader);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "A\nB\nOK\nC\nD\n");
}

// What the last answer left is printed when the run's output ends.
TEST(ResponseEnds, KeptBytesComeOutAtTheEnd) {
    ResponseEnds ends = {};
    add_response_end(&ends, END_LINE, "OK");
    fake_port::Script script;
    script.reads = {chunk("OK\r\nbye")};
    fake_port::reset(script);
    ResponseReader reader;
    response_init(&reader);
    testing::internal::CaptureStdout();
    EXPECT_EQ(receive_response(7, &reader, &ends, "AT"), RESPONSE_COMPLETE);
    EXPECT_NE(response_start(&reader, 0), 0);
    EXPECT_NE(response_finish(&reader), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OK\nbye\n");
    EXPECT_EQ(fake_port::events(), (fake_port::Events{"read"}));
}

}  // namespace

namespace {

// The first end in `printed` (the whole stream after the one-pass
// line-end work), as the bytes up to and including it; npos for none.
// With `framed` the prompt is among the ends, and only it ends an answer.
size_t first_end(const std::string &printed, bool framed) {
    size_t line_start = 0;
    for (size_t i = 0; i < printed.size(); i++) {
        if (framed && i >= 1 && printed.compare(i - 1, 2, "$ ") == 0)
            return i + 1;
        if (printed[i] != '\n' || framed) continue;
        std::string line = printed.substr(line_start, i - line_start);
        if (line.compare(0, 2, "OK") == 0 || line.compare(0, 2, "ER") == 0)
            return i + 1;
        line_start = i + 1;
    }
    return std::string::npos;
}

std::string with_line_end(const std::string &text) {
    return text.empty() || text.back() == '\n' ? text : text + "\n";
}

// However a stream is cut into chunks, the answer ends where the whole
// stream, mended in one pass, says, and nothing after the end is lost.
// Lines alone end an answer, or a prompt among them does.
class ChunkingTest : public testing::TestWithParam<bool> {};

TEST_P(ChunkingTest, ChangesNothing) {
    bool framed = GetParam();
    ResponseEnds ends = {};
    add_response_end(&ends, END_LINE, "OK");
    add_response_end(&ends, FAIL_LINE, "ER");
    if (framed) add_response_end(&ends, PROMPT, "$ ");
    ResponseEnds none = {};
    add_response_end(&none, END_LINE, "\x01");  // never comes
    const char alphabet[] = "OKER$ \r\r\n\nxx";
    srand(7);
    for (int round = 0; round < 3000; round++) {
        std::string stream;
        for (int n = rand() % 40; n > 0; n--)
            stream += alphabet[rand() % (sizeof alphabet - 1)];
        stream += 'x';  // a CR at the very end would stay as it is
        std::string whole = stream + '\0';
        std::string mended =
            whole.substr(0, model_line_ends(&whole[0], stream.size()));
        size_t end = first_end(mended, framed);

        ResponseReader reader;
        response_init(&reader);
        testing::internal::CaptureStdout();
        response_start(&reader, &ends);
        size_t at = 0;
        ResponseOutcome fed = RESPONSE_GOES_ON;
        while (at < stream.size() && fed == RESPONSE_GOES_ON) {
            size_t length = 1 + rand() % 6;
            if (length > stream.size() - at) length = stream.size() - at;
            std::string chunk = stream.substr(at, length);
            at += length;
            fed = response_feed(&reader, &chunk[0], chunk.size());
        }
        response_finish(&reader);
        std::string first = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        response_start(&reader, &none);
        while (at < stream.size()) {
            std::string chunk = stream.substr(at, 1 + rand() % 6);
            at += chunk.size();
            response_feed(&reader, &chunk[0], chunk.size());
        }
        response_finish(&reader);
        std::string rest = testing::internal::GetCapturedStdout();

        SCOPED_TRACE(testing::PrintToString(stream));
        ASSERT_EQ(fed == RESPONSE_COMPLETE, end != std::string::npos);
        if (end == std::string::npos) end = mended.size();
        ASSERT_EQ(first, with_line_end(mended.substr(0, end)));
        // A prompt in mid-line got its line end with the first answer.
        size_t rest_start = end;
        if (end > 0 && mended[end - 1] != '\n' && end < mended.size() &&
            mended[end] == '\n')
            rest_start++;
        ASSERT_EQ(rest, with_line_end(mended.substr(rest_start)));
    }
}

INSTANTIATE_TEST_SUITE_P(ResponseEnds, ChunkingTest, testing::Bool());

}  // namespace
