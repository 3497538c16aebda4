/*
 * Feeds printed output to the matcher one byte at a time and checks which end stops it, after how
 * many bytes, and what it holds as the last line. A table of streams drives one parameterised
 * test: the ends are added first, the matcher is started, bytes are taken until an end comes back,
 * and only a stream that runs out without one is asked again as at quiet. Separate tests cover the
 * limits on adding ends and a prompt of the greatest length.
 */
#include "response_ends.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Given {
    ResponseEndKind kind;
    const char *text;
};

struct MatchCase {
    const char *name;
    std::vector<Given> ends;
    // A std::string rather than a C string, so that a stream can hold a zero byte.
    std::string printed;   // bytes as printed, fed one at a time
    long ends_after;       // bytes taken when an end came; -1 for none
    // A kind beside an ends_after of -1 means the end showed only at quiet: "OK then" has no LF,
    // so no byte completes it, yet it counts as END_LINE once the stream stops.
    int kind;              // of the end that came, or at quiet; -1 for none
    // Holds at most END_TEXT_MAX bytes, the first ones of a longer line.
    std::string line;      // the last line taken, without its LF
};

// The set must start zeroed, since adding counts up from what is there. A refused text fails the
// test that called this but does not stop it.
ResponseEnds make_ends(const std::vector<Given> &given) {
    ResponseEnds ends = {};
    for (const Given &g : given) EXPECT_TRUE(add_response_end(&ends, g.kind, g.text));
    return ends;
}

class MatcherTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MatcherTest, FindsTheFirstEndInTheStream) {
    const MatchCase &c = GetParam();
    ResponseEnds ends = make_ends(c.ends);
    ResponseMatcher matcher;
    matcher_start(&matcher);
    const ResponseEnd *end = 0;
    long taken = 0;
    // The byte is counted as it is handed over, so taken includes the one that completes the end:
    // "AT\nOK\n" gives 3 + 3 = 6. Bytes after the end are never fed.
    while (end == 0 && taken < (long)c.printed.size())
        end = matcher_take(&matcher, &ends, c.printed[taken++]);
    if (end != 0) {
        EXPECT_EQ(taken, c.ends_after);
    } else {
        EXPECT_EQ(-1, c.ends_after);
        // Asked only where no byte brought an end, so that the answer at quiet can't replace one
        // already found.
        end = matcher_at_quiet(&matcher, &ends);
    }
    EXPECT_EQ(end ? (int)end->kind : -1, c.kind);
    const char *line;
    // The line can still be read after its LF was taken; it gives way only to what follows.
    size_t length = matcher_line(&matcher, &line);
    EXPECT_EQ(std::string(line, length), c.line);
}

// Longer than END_TEXT_MAX, so the kept line is cut while matching goes on: with its LF the end
// comes after 301 bytes, with "$ " after 302.
const std::string long_line(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Streams, MatcherTest,
    testing::Values(
        MatchCase{"end_line", {{END_LINE, "OK"}}, "AT\nOK\n", 6, END_LINE, "OK"},
        MatchCase{"line_only_begins_with_it", {{END_LINE, "OK"}}, "OKAY 1\n", 7, END_LINE, "OKAY 1"},
        MatchCase{"not_at_line_start", {{END_LINE, "OK"}}, "NOK\nAT OK\n", -1, -1, "AT OK"},
        MatchCase{"case_counts", {{END_LINE, "OK"}}, "ok\nOk\n", -1, -1, "Ok"},
        MatchCase{"shorter_line", {{END_LINE, "OK"}}, "O\n", -1, -1, "O"},
        MatchCase{"waits_for_the_line_end", {{END_LINE, "OK"}}, "OK then", -1, END_LINE, "OK then"},
        MatchCase{"quiet_after_a_full_line", {{END_LINE, "OK"}}, "OK\nmore\nx", 3, END_LINE, "OK"},
        MatchCase{"fail_line", {{END_LINE, "OK"}, {FAIL_LINE, "ERROR"}}, "AT\nERROR 3\nOK\n", 11, FAIL_LINE, "ERROR 3"},
        MatchCase{"first_in_stream_wins", {{FAIL_LINE, "ERROR"}, {END_LINE, "OK"}}, "OK\nERROR\n", 3, END_LINE, "OK"},
        // Where several texts begin the line, the longest says what it is,
        // in whatever order they were given; the same text as both is a
        // refusal.
        MatchCase{"longer_fail_after_end", {{END_LINE, "CONNECT"}, {FAIL_LINE, "CONNECT FAILED"}}, "CONNECT FAILED\n", 15, FAIL_LINE, "CONNECT FAILED"},
        MatchCase{"longer_fail_before_end", {{FAIL_LINE, "CONNECT FAILED"}, {END_LINE, "CONNECT"}}, "CONNECT FAILED\n", 15, FAIL_LINE, "CONNECT FAILED"},
        MatchCase{"longer_end_after_fail", {{FAIL_LINE, "ERROR"}, {END_LINE, "ERROR 0"}}, "ERROR 0\n", 8, END_LINE, "ERROR 0"},
        MatchCase{"shorter_end_where_longer_fail_misses", {{END_LINE, "CONNECT"}, {FAIL_LINE, "CONNECT FAILED"}}, "CONNECT 9600\n", 13, END_LINE, "CONNECT 9600"},
        MatchCase{"same_text_as_end_and_fail", {{END_LINE, "BUSY"}, {FAIL_LINE, "BUSY"}}, "BUSY\n", 5, FAIL_LINE, "BUSY"},
        MatchCase{"longer_fail_at_quiet", {{END_LINE, "NO"}, {FAIL_LINE, "NO CARRIER"}}, "NO CARRIER", -1, FAIL_LINE, "NO CARRIER"},
        MatchCase{"several_end_texts", {{END_LINE, "OK"}, {END_LINE, "CONNECT"}}, "ATD\nCONNECT 9600\n", 17, END_LINE, "CONNECT 9600"},
        MatchCase{"empty_lines", {{END_LINE, "OK"}}, "\n\n\nOK\n", 6, END_LINE, "OK"},
        MatchCase{"text_with_space", {{END_LINE, "+CME ERROR:"}}, "+CME ERROR: 10\n", 15, END_LINE, "+CME ERROR: 10"},
        MatchCase{"long_line_begins_with_it", {{END_LINE, "xx"}}, long_line + "\n", 301, END_LINE, std::string(END_TEXT_MAX, 'x')},
        MatchCase{"prompt_without_line_end", {{PROMPT, "$ "}}, "ls\nfile\n$ ", 10, PROMPT, "$ "},
        MatchCase{"prompt_mid_line", {{PROMPT, "=> "}}, "U-Boot\n=> rest", 10, PROMPT, "=> "},
        MatchCase{"prompt_after_long_output", {{PROMPT, "$ "}}, long_line + "$ ", 302, PROMPT, std::string(END_TEXT_MAX, 'x')},
        MatchCase{"prompt_needs_all_of_it", {{PROMPT, "$ "}}, " $", -1, -1, " $"},
        MatchCase{"prompt_before_end_line", {{END_LINE, "OK"}, {PROMPT, "> "}}, "> OK\n", 2, PROMPT, "> "},
        MatchCase{"prompt_ending_in_line_end", {{PROMPT, "ready\n"}}, "boot\nready\n", 11, PROMPT, "ready"},
        MatchCase{"zero_byte_in_text", {{END_LINE, "OK"}}, std::string("O\0K\nOK\n", 7), 7, END_LINE, "OK"}),
    [](const testing::TestParamInfo<MatchCase> &info) {
        // Becomes part of the test's name, so each must be unique and made of letters, digits and
        // underscores.
        return std::string(info.param.name);
    });

// The length limit is inclusive: END_TEXT_MAX bytes are accepted and one more is refused.
TEST(ResponseEnds, RefusesEmptyTooLongAndTooMany) {
    ResponseEnds ends = {};
    EXPECT_FALSE(add_response_end(&ends, END_LINE, ""));
    std::string longest(END_TEXT_MAX, 'x');
    EXPECT_TRUE(add_response_end(&ends, PROMPT, longest.c_str()));
    std::string too_long(END_TEXT_MAX + 1, 'x');
    EXPECT_FALSE(add_response_end(&ends, PROMPT, too_long.c_str()));
    while (ends.count < RESPONSE_ENDS_MAX) EXPECT_TRUE(add_response_end(&ends, END_LINE, "OK"));
    // The same text as the loop adds, so only the full set can be the reason for refusal; the
    // count must then stay as it was.
    EXPECT_FALSE(add_response_end(&ends, END_LINE, "OK"));
    EXPECT_EQ(ends.count, RESPONSE_ENDS_MAX);
}

// The longest prompt still fits the tail that it is compared against.
TEST(ResponseEnds, LongestPromptMatches) {
    std::string prompt(END_TEXT_MAX, 'p');
    ResponseEnds ends = make_ends({{PROMPT, prompt.c_str()}});
    ResponseMatcher matcher;
    matcher_start(&matcher);
    // The leading q makes the stream one byte longer than the prompt, so the match needs the
    // oldest byte to have been dropped from the tail.
    std::string stream = "q" + prompt;
    const ResponseEnd *end = 0;
    for (size_t i = 0; i < stream.size(); i++) {
        // Looks at the result of the byte before, so an end that comes early fails here; the last
        // byte's result is checked after the loop.
        EXPECT_EQ(end, nullptr) << i;
        end = matcher_take(&matcher, &ends, stream[i]);
    }
    EXPECT_NE(end, nullptr);
}

}  // namespace
