#include "send_line.h"

#include <gtest/gtest.h>

#include <string.h>

#include "fake_port.h"

namespace {

using fake_port::Events;

struct SendCase {
    const char *line;  // as read, before its line feed
    Events expected;
};

class SendLineTest : public testing::TestWithParam<SendCase> {};

// Sends `text` from a buffer the size the driver gives it.
int send(const char *text) {
    char buffer[129];
    strcpy(buffer, text);
    return send_line(7, buffer);
}

TEST_P(SendLineTest, WritesAndActsInOrder) {
    fake_port::reset();
    ASSERT_NE(send(GetParam().line), 0);
    EXPECT_EQ(fake_port::events(), GetParam().expected) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    LineLanguage, SendLineTest,
    testing::Values(
        SendCase{"AT\n", {"write:AT\r"}},
        SendCase{"\n", {}},
        SendCase{" \t \n", {}},
        SendCase{"AT   \n", {"write:AT\r"}},
        SendCase{"AT|\n", {"write:AT\r"}},
        SendCase{"A^B\n", {"write:A", "dtr:1", "write:B\r"}},
        SendCase{"AvB\n", {"write:A", "dtr:0", "write:B\r"}},
        SendCase{"AVB\n", {"write:AVB\r"}},
        SendCase{"A`B~C\n",
                 {"write:A", "pause:50", "write:B", "pause:1000", "write:C\r"}},
        SendCase{"A|B\n", {"write:A\r", "write:B\r"}},
        SendCase{"|AB\n", {"write:\r", "write:AB\r"}},
        SendCase{"A^|B\n", {"write:A", "dtr:1", "write:\r", "write:B\r"}},
        SendCase{"^\n", {"dtr:1", "write:\r"}},
        SendCase{"^^\n", {"dtr:1", "dtr:1", "write:\r"}},
        SendCase{"A\\^B\n", {"write:A^B\r"}},
        SendCase{"A\\\\B\n", {"write:A\\B\r"}},
        SendCase{"\\\\^B\n", {"write:\\", "dtr:1", "write:B\r"}},
        SendCase{"AB\\\n", {"write:AB\r"}},
        SendCase{"AB\\|\n", {"write:AB\r"}},
        SendCase{"version\n", {"dtr:0", "write:ersion\r"}},
        SendCase{"A||B\n", {"write:A\r", "write:\r", "write:B\r"}},
        SendCase{" A\n", {"write: A\r"}},
        SendCase{"AT\r\n", {"write:AT\r"}},
        SendCase{"\\\n", {"write:\r"}},
        SendCase{"\x80\xff\n", {"write:\x80\xff\r"}},
        SendCase{"v`^\n", {"dtr:0", "pause:50", "dtr:1", "write:\r"}}));

TEST(SendLine, LongestLineGetsItsCarriageReturn) {
    char buffer[129];
    memset(buffer, 'x', 127);
    buffer[127] = 0;
    fake_port::reset();
    ASSERT_NE(send_line(7, buffer), 0);
    EXPECT_EQ(fake_port::written(), std::string(127, 'x') + "\r");
}

// commands:2: the sequences act, every other escape is still plain text,
// and under commands:1 the same lines send their sequences as text.
struct ExtendedCase {
    const char *line;
    Events extended;  // with send_line_extended
    Events language;  // with send_line
};

class SendLineExtendedTest : public testing::TestWithParam<ExtendedCase> {};

TEST_P(SendLineExtendedTest, SequencesActOnlyWhenExtended) {
    char buffer[129];
    strcpy(buffer, GetParam().line);
    fake_port::reset();
    ASSERT_NE(send_line_extended(7, buffer), 0);
    EXPECT_EQ(fake_port::events(), GetParam().extended) << GetParam().line;
    fake_port::reset();
    ASSERT_NE(send(GetParam().line), 0);
    EXPECT_EQ(fake_port::events(), GetParam().language) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SendLineExtendedTest,
    testing::Values(
        ExtendedCase{"A\\KB\n", {"write:A", "break", "write:B\r"}, {"write:AKB\r"}},
        ExtendedCase{"\\K\n", {"break", "write:\r"}, {"write:K\r"}},
        ExtendedCase{"A\\+B\\-C\n",
                     {"write:A", "rts:1", "write:B", "rts:0", "write:C\r"},
                     {"write:A+B-C\r"}},
        // An ESP32's reset: EN held low by RTS for 100 ms, boot pin high
        // (DTR off), and no Enter typed into the board.
        ExtendedCase{"v\\+``\\-\\c\n",
                     {"dtr:0", "rts:1", "pause:50", "pause:50", "rts:0"},
                     {"dtr:0", "write:+", "pause:50", "pause:50", "write:-c\r"}},
        ExtendedCase{"AT\\c\n", {"write:AT"}, {"write:ATc\r"}},
        ExtendedCase{"AT\\c  \r\n", {"write:AT"}, {"write:ATc\r"}},
        ExtendedCase{"\\c\n", {}, {"write:c\r"}},
        ExtendedCase{"A|\\c\n", {"write:A\r"}, {"write:A\r", "write:c\r"}},
        // Only at the end: elsewhere a plain c.
        ExtendedCase{"\\cA\n", {"write:cA\r"}, {"write:cA\r"}},
        ExtendedCase{"A\\c|B\n", {"write:Ac\r", "write:B\r"},
                     {"write:Ac\r", "write:B\r"}},
        // A final bar is the line's CR, and \c before it leaves it unsent.
        ExtendedCase{"A\\c|\n", {"write:A"}, {"write:Ac\r"}},
        // An escaped backslash is text, and the letter after it too.
        ExtendedCase{"A\\\\K\n", {"write:A\\K\r"}, {"write:A\\K\r"}},
        ExtendedCase{"A\\\\c\n", {"write:A\\c\r"}, {"write:A\\c\r"}},
        ExtendedCase{"A\\\\\\c\n", {"write:A\\"}, {"write:A\\c\r"}},
        // Letters that are no sequence stay plain, lower-case k and
        // upper-case C among them.
        ExtendedCase{"\\k\\C\\^\\v\\r\n", {"write:kC^vr\r"}, {"write:kC^vr\r"}},
        ExtendedCase{"AB\\\n", {"write:AB\r"}, {"write:AB\r"}}));

TEST(SendLineExtended, LongestLineEndingInNoLineEndSendsNoReturn) {
    char buffer[129];
    memset(buffer, 'x', 125);
    strcpy(buffer + 125, "\\c");
    fake_port::reset();
    ASSERT_NE(send_line_extended(7, buffer), 0);
    EXPECT_EQ(fake_port::events(), (Events{"write:" + std::string(125, 'x')}));
}

struct FailCase {
    const char *line;
    int fail_write_number;
    int fail_dtr_number;
    Events expected;  // nothing after the failure happens
};

class SendLineFailureTest : public testing::TestWithParam<FailCase> {};

TEST_P(SendLineFailureTest, StopsAtFirstFailure) {
    fake_port::Script script;
    script.fail_write_number = GetParam().fail_write_number;
    script.fail_dtr_number = GetParam().fail_dtr_number;
    fake_port::reset(script);
    EXPECT_EQ(send(GetParam().line), 0);
    EXPECT_EQ(fake_port::events(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SendLineFailureTest,
    testing::Values(
        FailCase{"A^B\n", 0, 1, {"write:A", "dtr:1"}},
        FailCase{"A^B`C\n", 1, 0, {"write:A"}},
        FailCase{"A|B~\n", 1, 0, {"write:A\r"}},
        FailCase{"A|B^\n", 2, 0, {"write:A\r", "write:B"}}));

struct ExtendedFailCase {
    const char *line;
    int fail_rts_number;
    int fail_break_number;
    Events expected;  // nothing after the failure happens
};

class SendLineExtendedFailureTest
    : public testing::TestWithParam<ExtendedFailCase> {};

TEST_P(SendLineExtendedFailureTest, StopsAtFailedRtsChangeOrBreak) {
    fake_port::Script script;
    script.fail_rts_number = GetParam().fail_rts_number;
    script.fail_break_number = GetParam().fail_break_number;
    fake_port::reset(script);
    char buffer[129];
    strcpy(buffer, GetParam().line);
    EXPECT_EQ(send_line_extended(7, buffer), 0);
    EXPECT_EQ(fake_port::events(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SendLineExtendedFailureTest,
    testing::Values(
        ExtendedFailCase{"A\\+B\\-C\n", 1, 0, {"write:A", "rts:1"}},
        ExtendedFailCase{"A\\KB^\n", 0, 1, {"write:A", "break"}},
        ExtendedFailCase{"\\+\\K\\-\\c\n", 2, 0, {"rts:1", "break", "rts:0"}}));

struct PlainCase {
    const char *line;  // as read, with its line feed where it had one
    const char *wire;  // the one write, or "" for none
};

class SendPlainLineTest : public testing::TestWithParam<PlainCase> {};

// Every control character of the line language goes out as it stands, in
// one write, and nothing but that write happens.
TEST_P(SendPlainLineTest, SendsEveryByteAsTextInOneWrite) {
    char buffer[129];
    strcpy(buffer, GetParam().line);
    fake_port::reset();
    ASSERT_NE(send_plain_line(7, buffer), 0);
    Events expected;
    if (GetParam().wire[0]) expected.push_back(std::string("write:") + GetParam().wire);
    EXPECT_EQ(fake_port::events(), expected) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    PlainText, SendPlainLineTest,
    testing::Values(
        PlainCase{"echo alive\n", "echo alive\r"},
        PlainCase{"cd ~/src\n", "cd ~/src\r"},
        PlainCase{"^v`~|\\\n", "^v`~|\\\r"},
        PlainCase{"ls |\n", "ls |\r"},
        PlainCase{"a\\\n", "a\\\r"},
        PlainCase{"||\n", "||\r"},
        PlainCase{" lead \t\r\n", " lead\r"},
        PlainCase{"\x80\xff\n", "\x80\xff\r"},
        PlainCase{"\n", ""},
        PlainCase{" \t\n", ""}));

TEST(SendPlainLine, LongestLineGetsItsCarriageReturn) {
    char buffer[129];
    memset(buffer, 'v', 127);
    buffer[127] = 0;
    fake_port::reset();
    ASSERT_NE(send_plain_line(7, buffer), 0);
    EXPECT_EQ(fake_port::events(), (Events{"write:" + std::string(127, 'v') + "\r"}));
}

TEST(SendPlainLine, FailedWriteIsTheResult) {
    fake_port::Script script;
    script.fail_write_number = 1;
    fake_port::reset(script);
    char buffer[129] = "AT^\n";
    EXPECT_EQ(send_plain_line(7, buffer), 0);
    EXPECT_EQ(fake_port::events(), (Events{"write:AT^\r"}));
}

}  // namespace
