/*
 * Checks how the command line becomes settings: which arguments are accepted, what values they
 * leave, and which argument is named with what reason when one is refused. Rows of cases drive the
 * tests, either through googletest's parameterised suites or in plain loops. Most go through one
 * helper, which sets the defaults, then parses for the build under test; the test of keywords per
 * build calls the parser itself to pass each build mark in turn. Defaults must be set before
 * parsing, since fields that no argument names are compared too.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "platform.h"

namespace {

// The prefix picks the base as in C: "0XE100" is 14 * 4096 + 256 = 57600 and "011" is 9. Reading
// stops at the first character that is no digit of that base, so "09" gives 0: the leading 0 makes
// it octal and 9 is no octal digit. A minus sign wraps modulo 2^32, while a number too large
// sticks at 0xFFFFFFFF instead of wrapping, so 4294967296 does not come out as 0.
TEST(ReadNumber, AutomaticBase) {
    struct {
        const char *text;
        uint32_t value;
    } cases[] = {
        {"3", 3},          {"0x2", 2},           {"0XE100", 57600},
        {"57600xyz", 57600}, {"02", 2},          {"011", 9},
        {"09", 0},         {"", 0},              {"abc", 0},
        {"  12", 12},      {"-1", 0xFFFFFFFFu},  {"-2", 0xFFFFFFFEu},
        {"+5", 5},         {"0x", 0},            {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0xFFFFFFFFu}, {"99999999999999999999", 0xFFFFFFFFu},
        {"0x1c", 0x1c},
    };
    for (const auto &c : cases) EXPECT_EQ(read_number(c.text), c.value) << c.text;
}

// Parses `args`, the arguments after the program's name, into fresh
// settings with the POSIX build's keywords.
int parse(const std::vector<const char *> &args, PortSettings *settings) {
    // This list has no closing null pointer, unlike the argv of main, so the parser must go by the
    // count. The list is gone when this function returns, but the strings belong to the caller and
    // are still there for its checks. The casts only fit the parameter's type: many of the strings
    // are literals, which must not be written to.
    std::vector<char *> argv = {(char *)"sercon"};
    for (const char *a : args) argv.push_back((char *)a);
    set_default_settings(settings);
    return parse_arguments(settings, (int)argv.size(), argv.data(),
                           this_build);
}

// A refused row gives only its arguments and the 0. The zeros that fill the other fields are not
// expected values and are never compared.
struct ParseCase {
    std::vector<const char *> args;
    int accepted;
    PortNumber port = 0;
    uint32_t baud = 0;
    Millis rx = 0;
    Millis tx = 0;
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, FillsSettingsOrRefuses) {
    PortSettings settings;
    int accepted = parse(GetParam().args, &settings);
    EXPECT_EQ(accepted, GetParam().accepted);
    // What a refused command line leaves in these fields is not tested, so nothing may rely on it.
    if (!accepted) return;
    EXPECT_EQ(settings.port_number, GetParam().port);
    EXPECT_EQ(settings.baud_rate, GetParam().baud);
    EXPECT_EQ(settings.rx_timeout_ms, GetParam().rx);
    EXPECT_EQ(settings.tx_timeout_ms, GetParam().tx);
}

// A port or a speed may be given once only, even with the same value, while a repeated time-out is
// accepted and the last one holds: 100 then 500 gives 500. The row with 4294967297 is 2^32 + 1,
// which would pass as port 1 if the number were cut to 32 bits. "com:011" is octal for 9, the
// highest port, and is accepted.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ParseTest,
    testing::Values(
        ParseCase{{}, 1, 1, 57600, 250, 2000},
        ParseCase{{"COM:3", "Baud:57600"}, 1, 3, 57600, 250, 2000},
        ParseCase{{"com:"}, 0},
        ParseCase{{"com:10"}, 0},
        ParseCase{{"com:-1"}, 0},
        ParseCase{{"com:0x2", "baud:0xE100"}, 1, 2, 57600, 250, 2000},
        ParseCase{{"baud:57600xyz", "com:02"}, 1, 2, 57600, 250, 2000},
        ParseCase{{"rx-timeout:100", "rx-timeout:500"}, 1, 1, 57600, 500, 2000},
        ParseCase{{"TX-TIMEOUT:0", "rx-timeout:0"}, 1, 1, 57600, 0, 0},
        ParseCase{{"baud:9600", "baud:9600"}, 0},
        ParseCase{{"com:1", "com:2"}, 0},
        ParseCase{{"handle:0x1c", "com:1"}, 0},
        ParseCase{{"com:1", "handle:0x1c"}, 0},
        ParseCase{{"device:/dev/null", "com:1"}, 0},
        ParseCase{{"handle:3", "device:/dev/null"}, 0},
        ParseCase{{"com:011"}, 1, 9, 57600, 250, 2000},
        ParseCase{{"com:0x9"}, 1, 9, 57600, 250, 2000},
        ParseCase{{"com:09"}, 0},
        ParseCase{{"com:4294967297"}, 0},
        ParseCase{{"baud:0"}, 1, 1, 0, 250, 2000},
        ParseCase{{"speed:9600"}, 0},
        ParseCase{{"com"}, 0}));

// The default line, all zeros and FLOW_DEFAULT, is what the settings hold when neither keyword is
// given, so a row with flow alone still expects the format fields to be 0.
struct LineCase {
    std::vector<const char *> args;
    const char *refusal;  // 0: accepted
    LineSettings line = {0, 0, 0, FLOW_DEFAULT};
};

class LineParseTest : public testing::TestWithParam<LineCase> {};

// Keyword and value in any case; anything else, or a second one, is
// refused with the reason.
TEST_P(LineParseTest, ReadsFlowAndFormatOrSaysWhy) {
    const LineCase &c = GetParam();
    PortSettings settings;
    int accepted = parse(c.args, &settings);
    if (c.refusal != 0) {
        EXPECT_FALSE(accepted);
        EXPECT_STREQ(settings.refusal, c.refusal);
        // This takes the last argument to be the refused one, so a new refusal row must put the
        // offending argument at the end.
        EXPECT_STREQ(settings.refused_argument, c.args.back());
        return;
    }
    ASSERT_TRUE(accepted) << settings.refusal;
    EXPECT_EQ(settings.line.data_bits, c.line.data_bits);
    EXPECT_EQ(settings.line.parity, c.line.parity);
    EXPECT_EQ(settings.line.stop_bits, c.line.stop_bits);
    EXPECT_EQ(settings.line.flow, c.line.flow);
}

// One text answers every bad format, whichever of its parts is wrong. It is compared whole, so a
// change to the parser's wording must be made here too.
const char FORMATS[] =
    "data bits 5-8, parity N, E, O, M or S, stop bits 1 or 2";
const char FLOWS[] = "none, rtscts or xonxoff";

// A format is exactly three characters: "8N" and "8N1 " with a trailing space are both refused.
// The parity letter is stored in upper case whatever was typed, so "5o2" gives 'O'. A flow word
// must match to its end, hence the refusal of "rtscts1".
INSTANTIATE_TEST_SUITE_P(
    CommandLine, LineParseTest,
    testing::Values(
        LineCase{{}, 0, {0, 0, 0, FLOW_DEFAULT}},
        LineCase{{"flow:none"}, 0, {0, 0, 0, FLOW_NONE}},
        LineCase{{"FLOW:RtsCts"}, 0, {0, 0, 0, FLOW_RTSCTS}},
        LineCase{{"flow:XONXOFF"}, 0, {0, 0, 0, FLOW_XONXOFF}},
        LineCase{{"format:7E1"}, 0, {7, 'E', 1, FLOW_DEFAULT}},
        LineCase{{"Format:8n2", "flow:none"}, 0, {8, 'N', 2, FLOW_NONE}},
        LineCase{{"format:5o2"}, 0, {5, 'O', 2, FLOW_DEFAULT}},
        LineCase{{"format:6m1"}, 0, {6, 'M', 1, FLOW_DEFAULT}},
        LineCase{{"format:8S1"}, 0, {8, 'S', 1, FLOW_DEFAULT}},
        LineCase{{"flow:"}, FLOWS},
        LineCase{{"flow:hardware"}, FLOWS},
        LineCase{{"flow:rtscts1"}, FLOWS},
        LineCase{{"flow:none", "flow:none"}, "flow: given twice"},
        LineCase{{"format:"}, FORMATS},
        LineCase{{"format:4N1"}, FORMATS},
        LineCase{{"format:9N1"}, FORMATS},
        LineCase{{"format:8X1"}, FORMATS},
        LineCase{{"format:8N3"}, FORMATS},
        LineCase{{"format:8N0"}, FORMATS},
        LineCase{{"format:8N1 "}, FORMATS},
        LineCase{{"format:8N"}, FORMATS},
        LineCase{{"format:8"}, FORMATS},
        LineCase{{"format:7E1", "format:7E1"}, "format: given twice"}));

// The one keyword table marks which builds have each keyword: the Windows
// and DOS builds keep exactly those they have always had, and any other
// is an unknown keyword there.  A keyword a build has may still be refused
// for a reason of its own ("wait:" without a path).
TEST(Parse, EachBuildHasItsOwnKeywords) {
    // Each build mark is a bit of its own, so a row can name several builds in one mask.
    const unsigned every = POSIX_BUILD | WIN32_BUILD | DOS_BUILD;
    const unsigned hosted = POSIX_BUILD | WIN32_BUILD;
    struct {
        const char *argument;
        unsigned builds;
    } cases[] = {
        {"com:2", every},          {"baud:9600", every},
        {"rx-timeout:100", every}, {"tx-timeout:100", every},
        {"handle:3", hosted},      {"device:/dev/ttyS1", hosted},
        {"/dev/ttyS1", POSIX_BUILD}, {"commands:0", every},
        {"end:OK", every},         {"fail:ERROR", every},
        {"prompt:>", every},       {"flow:none", every},
        {"format:7E1", every},     {"rfc2217://host:2217", POSIX_BUILD},
        {"socket://host:4001", POSIX_BUILD}, {"wait:1000", POSIX_BUILD},
        {"hupcl:0", POSIX_BUILD},
    };
    for (BuildMark build : {POSIX_BUILD, WIN32_BUILD, DOS_BUILD}) {
        for (const auto &c : cases) {
            char *argv[] = {(char *)"sercon", (char *)c.argument};
            PortSettings settings;
            set_default_settings(&settings);
            int accepted = parse_arguments(&settings, 2, argv, build);
            int unknown = !accepted &&
                          strcmp(settings.refusal, UNKNOWN_KEYWORD) == 0;
            // For example, "handle:3" is marked for the POSIX and Windows builds; in the DOS build
            // the mask gives 0, so the parser must call it unknown.
            EXPECT_EQ(!unknown, (c.builds & build) != 0)
                << c.argument << " in build " << build << ": "
                << (accepted ? "accepted" : settings.refusal);
        }
    }
}

// The port counts as given although the handle's value is 0, so the value alone cannot tell
// whether a handle was named. The port is also left open at the end, whatever the number.
TEST(Parse, HandleClearsCloseAtEndAndZeroMeansNone) {
    char *argv[] = {(char *)"sercon", (char *)"handle:0"};
    PortSettings settings;
    set_default_settings(&settings);
    ASSERT_NE(parse_arguments(&settings, 2, argv, this_build), 0);
    EXPECT_EQ(settings.port_handle, 0);
    EXPECT_EQ(settings.port_given, 1);
    EXPECT_EQ(settings.close_at_end, 0);
}

// Unlike the port and the speed, the level may be given again, and the last one holds. It is read
// as a number, so "00" and "0x2" are accepted; a word, a sign, a missing value or a missing colon
// is refused.
TEST(Parse, CommandsLevelTakesZeroOneOrTwoOnly) {
    struct {
        std::vector<const char *> args;
        int accepted;
        int commands;
    } cases[] = {
        {{}, 1, 1},
        {{"commands:0"}, 1, 0},
        {{"COMMANDS:1"}, 1, 1},
        {{"commands:0", "com:2"}, 1, 0},
        {{"commands:0", "commands:1"}, 1, 1},
        {{"commands:00"}, 1, 0},
        {{"commands:2"}, 1, 2},
        {{"commands:0x2", "commands:1"}, 1, 1},
        {{"commands:3"}, 0, 0},
        {{"commands:"}, 0, 0},
        {{"commands:on"}, 0, 0},
        {{"commands:-1"}, 0, 0},
        {{"commands"}, 0, 0},
    };
    for (const auto &c : cases) {
        PortSettings settings;
        int accepted = parse(c.args, &settings);
        // The first row has no arguments, so args[0] must not be read for it.
        EXPECT_EQ(accepted != 0, c.accepted != 0) << (c.args.empty() ? "" : c.args[0]);
        if (accepted) {
            EXPECT_EQ(settings.commands, c.commands);
        }
    }
}

// An argument without a keyword is a path only if it starts with a slash or a network scheme;
// "./ttyUSB0" is refused. A wait other than 0 needs a device path, and neither com:, handle: nor a
// network port will do. As "wait:100" may come before its path, the parser can judge it only after
// the last argument.
TEST(Parse, DevicePathComesAfterTheKeywordOrAlone) {
    struct {
        std::vector<const char *> args;
        const char *path;  // 0: refused
    } cases[] = {
        {{"Device:/dev/pts/4"}, "/dev/pts/4"},
        {{"/dev/ttyUSB0"}, "/dev/ttyUSB0"},
        {{"baud:9600", "/dev/ttyACM0"}, "/dev/ttyACM0"},
        {{"/"}, "/"},
        {{"/dev/a", "/dev/b"}, 0},
        {{"/dev/a", "com:1"}, 0},
        {{"handle:3", "/dev/a"}, 0},
        {{"device:/dev/a", "/dev/b"}, 0},
        {{"dev/ttyUSB0"}, 0},
        {{"./ttyUSB0"}, 0},
        {{"rfc2217://localhost:2000"}, "rfc2217://localhost:2000"},
        {{"device:socket://[::1]:7"}, "socket://[::1]:7"},
        {{"SOCKET://h:7", "baud:0"}, 0},
        {{"baud:9600", "device:socket://h:7"}, 0},
        {{"rfc2217://h:7", "baud:9600"}, "rfc2217://h:7"},
        {{"socket://h:7", "com:1"}, 0},
        {{"wait:100", "/dev/ttyACM0"}, "/dev/ttyACM0"},
        {{"device:/dev/a", "wait:0"}, "/dev/a"},
        {{"wait:100"}, 0},
        {{"wait:100", "com:2"}, 0},
        {{"handle:3", "wait:100"}, 0},
        {{"rfc2217://h:7", "wait:100"}, 0},
        {{"wait:0", "socket://h:7"}, "socket://h:7"},
    };
    for (const auto &c : cases) {
        PortSettings settings;
        int accepted = parse(c.args, &settings);
        EXPECT_EQ(accepted != 0, c.path != 0) << c.args[0];
        if (accepted && c.path) {
            EXPECT_STREQ(settings.device_path, c.path);
        }
    }
}

// An end text is refused for what is wrong with it, and the argument
// named is the one that was refused, not the last one given.
TEST(Parse, RefusedEndTextSaysWhy) {
    // The two strings sit on either side of the limit: a text of exactly END_TEXT_MAX characters
    // is accepted, one more is refused. They are named variables because the rows keep only
    // pointers into them.
    std::string longest = "prompt:" + std::string(END_TEXT_MAX, 'x');
    std::string too_long = "fail:" + std::string(END_TEXT_MAX + 1, 'x');
    // The same text repeated still takes a place each time, so copies are enough to fill the
    // table.
    std::vector<const char *> full(RESPONSE_ENDS_MAX, "end:OK");
    std::vector<const char *> one_too_many = full;
    one_too_many.push_back("end:ERROR");
    // An acceptable argument after the refused one shows that the parser does not simply name the
    // last.
    one_too_many.push_back("com:2");
    struct {
        std::vector<const char *> args;
        const char *argument;  // 0: accepted
        const char *why;
    } cases[] = {
        {{longest.c_str()}, 0, 0},
        {full, 0, 0},
        {{"end:", "com:2"}, "end:", "no text"},
        {{too_long.c_str()}, too_long.c_str(), "text too long"},
        {one_too_many, "end:ERROR", "too many texts"},
        {{"prompt:\n=> "}, 0, 0},
        {{"end:OK\r\n", "com:2"}, "end:OK\r\n", "a line's text holds no line end"},
        {{"fail:\nERROR"}, "fail:\nERROR", "a line's text holds no line end"},
        {{"prompt:\r\n$ "}, "prompt:\r\n$ ", "no CR is printed, line ends are LF"},
    };
    for (const auto &c : cases) {
        PortSettings settings;
        int accepted = parse(c.args, &settings);
        EXPECT_EQ(accepted != 0, c.argument == 0) << c.args.back();
        if (accepted) {
            // A null pointer here is how an accepted command line shows that nothing was refused.
            EXPECT_EQ(settings.refused_argument, nullptr);
        } else {
            EXPECT_STREQ(settings.refused_argument, c.argument);
            EXPECT_STREQ(settings.refusal, c.why);
        }
    }
}

// A raw TCP port refuses what sets up a line, whichever comes first, and
// names the first such argument.
TEST(Parse, RawSocketRefusesLineSettings) {
    // Even "baud:0" is refused, though it sets no speed. Where the setting comes before the port,
    // the parser has to remember it until the port is known. The last row has two offenders and
    // must name flow:rtscts, the earlier one.
    struct {
        std::vector<const char *> args;
        const char *argument;
        const char *why;
    } cases[] = {
        {{"baud:0", "socket://h:7"}, "baud:0", "socket:// has no line speed"},
        {{"device:socket://h:7", "baud:9600", "rx-timeout:9"}, "baud:9600",
         "socket:// has no line speed"},
        {{"socket://h:7", "format:7E1"}, "format:7E1",
         "socket:// has no data format"},
        {{"flow:none", "device:SOCKET://h:7"}, "flow:none",
         "socket:// has no flow control"},
        {{"socket://h:7", "flow:rtscts", "baud:9600"}, "flow:rtscts",
         "socket:// has no flow control"},
    };
    for (const auto &c : cases) {
        PortSettings settings;
        EXPECT_EQ(parse(c.args, &settings), 0) << c.argument;
        EXPECT_STREQ(settings.refused_argument, c.argument);
        EXPECT_STREQ(settings.refusal, c.why);
    }
    // RFC 2217 carries all three.
    PortSettings settings;
    EXPECT_NE(parse({"rfc2217://h:7", "baud:9600", "format:7E1", "flow:rtscts"},
                    &settings),
              0);
}

}  // namespace
