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

// A line that comes in pieces, the last one ending it.
struct PiecesCase {
    std::vector<std::string> pieces;
    int commands;
    Events expected;  // the writes between two other operations joined
};

class SendPiecesTest : public testing::TestWithParam<PiecesCase> {};

Events joined_writes(const Events &events) {
    Events joined;
    for (const std::string &event : events) {
        bool write = event.compare(0, 6, "write:") == 0;
        if (write && !joined.empty() && joined.back().compare(0, 6, "write:") == 0)
            joined.back() += event.substr(6);
        else
            joined.push_back(event);
    }
    return joined;
}

// What a piece's end leaves open is decided by what follows: the line
// language and the trim act as on the whole line.
TEST_P(SendPiecesTest, ActsAsOnTheWholeLine) {
    const PiecesCase &c = GetParam();
    fake_port::reset();
    LineSend send;
    line_send_start(&send, 7, (LineLanguage)c.commands);
    for (size_t i = 0; i < c.pieces.size(); i++) {
        char buffer[129];
        strcpy(buffer, c.pieces[i].c_str());
        int last = i + 1 == c.pieces.size();
        ASSERT_NE(last ? line_send_end(&send, buffer) : line_send_piece(&send, buffer), 0);
    }
    EXPECT_EQ(joined_writes(fake_port::events()), c.expected)
        << testing::PrintToString(c.pieces);
}

const std::string spaces_100(100, ' ');

INSTANTIATE_TEST_SUITE_P(
    Carried, SendPiecesTest,
    testing::Values(
        PiecesCase{{"AB", "CD\n"}, 1, {"write:ABCD\r"}},
        // A backslash that ends a piece escapes the next piece's first byte.
        PiecesCase{{"AB\\", "^C\n"}, 1, {"write:AB^C\r"}},
        PiecesCase{{"AB\\", "\n"}, 1, {"write:AB\r"}},
        PiecesCase{{"\\\\", "^\n"}, 1, {"write:\\", "dtr:1", "write:\r"}},
        // An escaped bar is the line's CR where nothing follows it, a bar
        // where the line goes on.
        PiecesCase{{"AB\\", "|\n"}, 1, {"write:AB\r"}},
        PiecesCase{{"AB\\|", "X\n"}, 1, {"write:AB|X\r"}},
        PiecesCase{{"AB\\|  ", "\n"}, 1, {"write:AB\r"}},
        PiecesCase{{"AB\\|  ", " X\n"}, 1, {"write:AB|   X\r"}},
        // A bar that ends what came has sent its CR: no second one.
        PiecesCase{{"AB|  ", " \n"}, 1, {"write:AB\r"}},
        PiecesCase{{"AB|", "C\n"}, 1, {"write:AB\rC\r"}},
        // White space at a piece's end waits for the next piece.
        PiecesCase{{"A  ", "  ", "\n"}, 1, {"write:A\r"}},
        PiecesCase{{"A  ", "  ", "B\n"}, 1, {"write:A    B\r"}},
        PiecesCase{{"AB\\ ", "^\n"}, 1, {"write:AB ", "dtr:1", "write:\r"}},
        PiecesCase{{"   ", "   ", "\n"}, 1, {}},
        PiecesCase{{"  ", "A\n"}, 1, {"write:  A\r"}},
        PiecesCase{{"v", "ersion\n"}, 1, {"dtr:0", "write:ersion\r"}},
        PiecesCase{{"A`", "B~", "\n"}, 1,
                   {"write:A", "pause:50", "write:B", "pause:1000", "write:\r"}},
        PiecesCase{{"ls |", "  \n"}, 0, {"write:ls |\r"}},
        PiecesCase{{"a\\", "^ ", "\n"}, 0, {"write:a\\^\r"}},
        // A run of white space longer than the hold is sent as it stands,
        // and the line then gets its CR.
        PiecesCase{{"A" + spaces_100, spaces_100, "\n"}, 1,
                   {"write:A" + spaces_100 + "\r"}},
        PiecesCase{{spaces_100, spaces_100, "\n"}, 1, {"write:" + spaces_100 + "\r"}},
        // So does one after a final bar, whose CR then is not the line's.
        PiecesCase{{"A|" + spaces_100, spaces_100, "\n"}, 1,
                   {"write:A\r" + spaces_100 + "\r"}},
        PiecesCase{{"AT\\c|" + spaces_100, spaces_100, "\n"}, 2,
                   {"write:ATc\r" + spaces_100 + "\r"}},
        // commands:2: a sequence's backslash may end a piece.
        PiecesCase{{"AT\\", "K\n"}, 2, {"write:AT", "break", "write:\r"}},
        PiecesCase{{"AT\\", "K\n"}, 1, {"write:ATK\r"}},
        PiecesCase{{"v\\+``\\", "-\\c", "  \n"}, 2,
                   {"dtr:0", "rts:1", "pause:50", "pause:50", "rts:0"}},
        // A "\c" is the line's end only where nothing but white space
        // follows it to the end of the whole line, a final bar aside.
        PiecesCase{{"AT\\", "c\n"}, 2, {"write:AT"}},
        PiecesCase{{"AT\\", "c\n"}, 1, {"write:ATc\r"}},
        PiecesCase{{"AT\\c", "\n"}, 2, {"write:AT"}},
        PiecesCase{{"AT\\c  ", "  ", "\n"}, 2, {"write:AT"}},
        PiecesCase{{"AT\\", "c ", " \n"}, 2, {"write:AT"}},
        PiecesCase{{"AT\\c", "|\n"}, 2, {"write:AT"}},
        PiecesCase{{"AT\\c|", "  ", "\n"}, 2, {"write:AT"}},
        PiecesCase{{"AT\\c", "| ", " ", "\n"}, 2, {"write:AT"}},
        PiecesCase{{"AT\\c|", " X\n"}, 2, {"write:ATc\r X\r"}},
        PiecesCase{{"AT\\c", "|", "|\n"}, 2, {"write:ATc\r\r"}},
        PiecesCase{{"AT\\c|", "|", "\n"}, 2, {"write:ATc\r\r"}},
        PiecesCase{{"AT\\c ", " X\n"}, 2, {"write:ATc  X\r"}},
        PiecesCase{{"AT\\c", " |\n"}, 2, {"write:ATc \r"}},
        PiecesCase{{"AT\\c", "|B\n"}, 2, {"write:ATc\rB\r"}},
        PiecesCase{{"AT\\c", "\\K\n"}, 2, {"write:ATc", "break", "write:\r"}},
        PiecesCase{{"AT\\c", spaces_100, spaces_100, "\n"}, 2,
                   {"write:ATc" + spaces_100 + "\r"}}));

// Sends `line` cut into pieces of `length` bytes, the last one ending it.
Events sent_in_pieces(const std::string &line, size_t length, LineLanguage language) {
    fake_port::reset();
    LineSend send;
    line_send_start(&send, 7, language);
    for (size_t at = 0;; at += length) {
        char buffer[129];
        strcpy(buffer, line.substr(at, length).c_str());
        if (at + length >= line.size()) {
            EXPECT_NE(line_send_end(&send, buffer), 0);
            return joined_writes(fake_port::events());
        }
        EXPECT_NE(line_send_piece(&send, buffer), 0);
    }
}

// Wherever a line is cut, what goes out is what the whole line sends:
// each line here holds something that a cut right after it leaves open.
TEST(SendPieces, EveryCutSendsWhatTheWholeLineSends) {
    const char *lines[] = {
        "AT\\c|  \n", "A\\c|B\n", "A\\c ||\n", "a\\| \t b\\|\n",
        "v\\+``\\-\\c\n", "\\\\|\\ \n", "A|  |B|\n", "\\\\\\c\n",
        " \\K \\\n",
    };
    for (const char *line : lines) {
        for (int level = LANGUAGE_OFF; level <= LANGUAGE_WITH_SEQUENCES; level++) {
            LineLanguage language = (LineLanguage)level;
            Events whole = sent_in_pieces(line, strlen(line), language);
            for (size_t length = 1; length < strlen(line); length++)
                EXPECT_EQ(sent_in_pieces(line, length, language), whole)
                    << line << " in pieces of " << length << " at level " << level;
        }
    }
}

TEST(SendPieces, FailedWriteStopsTheLine) {
    fake_port::Script script;
    script.fail_write_number = 2;
    fake_port::reset(script);
    LineSend send;
    line_send_start(&send, 7, LANGUAGE_ON);
    char first[129] = "A  ";
    char second[129] = "B^C\n";
    ASSERT_NE(line_send_piece(&send, first), 0);
    EXPECT_EQ(line_send_end(&send, second), 0);
    EXPECT_EQ(fake_port::events(), (Events{"write:A", "write:  "}));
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
