// The DOS program built for the host (driver, line exchange and FOSSIL
// layer over the fake DOS), run on a piped script: what it printed, its
// exit status, and what its fake driver was asked and sent on the line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "version.h"

namespace {

// Expected at the start of the error output, ahead of even a usage text, so standard output holds
// nothing but what the device answered.
const char BANNER[] =
    "sercon/dos " SERCON_VERSION ", line terminal for serial ports over FOSSIL\n"
    "Bug reports and questions: " SERCON_CONTACT "\n";
const char USAGE[] =
    "usage: sercon [com:n] [baud:n] [rx-timeout:ms] [tx-timeout:ms]\n"
    "defaults: com:1 baud:57600 rx-timeout:250 tx-timeout:2000\n";

struct Outcome {
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> calls;  // the driver's, then "sent: ..."
};

// A file that cannot be opened reads as empty, just like one with nothing in it.
std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

Outcome run(const std::string &mode, const std::string &arguments,
        const std::string &input) {
    std::string base = testing::TempDir() + "sercon_dos_on_fake_" +
                       std::to_string(getpid()) + "_";
    std::ofstream(base + "in", std::ios::binary) << input;
    std::string command = "SERCON_FAKE_FOSSIL='" + mode +
                          "' SERCON_FAKE_FOSSIL_LOG='" + base + "log' " +
                          SERCON_DOS_ON_FAKE_RUNNER " '" + SERCON_DOS_ON_FAKE +
                          "' " + arguments + " <'" + base +
                          "in' >'" + base + "out' 2>'" + base + "err'";
    int status = system(command.c_str());
    Outcome result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(base + "out");
    result.err = read_file(base + "err");
    result.calls = read_lines(base + "log");
    for (const char *name : {"in", "out", "err", "log"})
        unlink((base + name).c_str());
    return result;
}

// dx is the port counted from 0. The order counts, as whole lists are compared: both buffers are
// emptied before DTR is raised.
const std::vector<std::string> OPENING_COM1 = {
    "init dx=0 bx=0", "flow dx=0 al=02", "purge-out dx=0", "purge-in dx=0",
    "dtr dx=0 al=1"};
// The close after a failure: the buffers are purged without a look at the status, so unsent text
// is dropped rather than waited for.
const std::vector<std::string> CLOSING_COM1 = {
    "purge-out dx=0", "purge-in dx=0", "dtr dx=0 al=0", "deinit dx=0"};
// At the end of the input the text is let out before the close: the
// driver's status is asked until its output buffer is empty.
const std::vector<std::string> ENDING_COM1 = {
    "status dx=0 empty", "purge-out dx=0", "purge-in dx=0", "dtr dx=0 al=0",
    "deinit dx=0"};

// The driver calls with the reads left out: how many looks a response
// takes depends on how the device's answer falls into the chunks.
std::vector<std::string> without_reads(const std::vector<std::string> &calls) {
    std::vector<std::string> kept;
    for (const std::string &call : calls)
        if (call.compare(0, 5, "read ") != 0) kept.push_back(call);
    return kept;
}

// Lets a test put its own calls between the shared opening and closing lists.
std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The bar splits the second line into writes of 4 and 2 bytes, and the blank line sends nothing.
// In the last line ^ raises DTR between A and B, while the pauses for ` and ~ only show as breaks
// between one-byte writes, the last being the CR. Four CRs reach the device, hence four OKs.
TEST(DosHostTest, SendsEachLineAndPrintsTheAnswer) {
    Outcome r = run("", "", "AT\nATI|X\n\nA^B`C~\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string(BANNER) + "Opening COM1...\n");
    EXPECT_EQ(r.out, "OK\nOK\nOK\nOK\n");
    EXPECT_EQ(without_reads(r.calls),
              joined({OPENING_COM1,
                      {"write dx=0 cx=3 ax=3", "write dx=0 cx=4 ax=4",
                       "write dx=0 cx=2 ax=2", "write dx=0 cx=1 ax=1",
                       "dtr dx=0 al=1", "write dx=0 cx=1 ax=1",
                       "write dx=0 cx=1 ax=1", "write dx=0 cx=1 ax=1"},
                      ENDING_COM1, {"sent: AT\\rATI\\rX\\rABC\\r"}}));
}

// 65539 is 65536 + 3, so COM3 is opened, which the driver sees as dx=2.
TEST(DosHostTest, PortNumberKeepsItsLow16Bits) {
    Outcome r = run("", "com:65539 rx-timeout:65636", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string(BANNER) + "Opening COM3...\n");
    // `front` on an empty list is undefined, so a run without a log must stop here.
    ASSERT_FALSE(r.calls.empty());
    EXPECT_EQ(r.calls.front(), "init dx=2 bx=0");
}

TEST(DosHostTest, EmptyInputOpensAndClosesAgain) {
    Outcome r = run("", "", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.calls, joined({OPENING_COM1, ENDING_COM1, {"sent: "}}));
}

// baud: sets the speed (8N1 unless format: says otherwise) right after
// the driver is initialised; flow: sets its own value.
TEST(DosHostTest, BaudFormatAndFlowReachTheDriver) {
    Outcome r = run("", "baud:9600 format:7e1 FLOW:NONE", "");
    EXPECT_EQ(r.status, 0);
    // The line call goes in behind init and moves the flow call from index 1 to index 2, where its
    // value is then replaced. One line call carries speed and format together; the mixed case of
    // the arguments makes no difference.
    std::vector<std::string> opening = OPENING_COM1;
    opening.insert(opening.begin() + 1, "line dx=0 al=FA");
    opening[2] = "flow dx=0 al=F0";
    EXPECT_EQ(r.calls, joined({opening, ENDING_COM1, {"sent: "}}));
}

// A speed the driver cannot be given is left to it, with one line that
// says so; the run goes on as without "baud:".  The same for the usage
// text's own default, written in hex.
TEST(DosHostTest, SpeedTheDriverCannotSetIsLeftToIt) {
    for (const char *baud : {"baud:57600", "baud:0xE100"}) {
        Outcome r = run("", baud, "AT\n");
        EXPECT_EQ(r.status, 0) << baud;
        EXPECT_EQ(r.err, std::string(BANNER) +
                             "Opening COM1...\n"
                             "Speed 57600 left to the FOSSIL driver\n")
            << baud;
        ASSERT_GE(r.calls.size(), OPENING_COM1.size()) << baud;
        EXPECT_EQ(std::vector<std::string>(r.calls.begin(),
                                           r.calls.begin() + OPENING_COM1.size()),
                  OPENING_COM1)
            << baud;
        EXPECT_EQ(r.calls.back(), "sent: AT\\r") << baud;
    }
}

struct FailureCase {
    const char *name;
    const char *mode;
    const char *arguments;
    const char *err;  // after the banner
    std::vector<std::string> calls;
};

class DosHostFailureTest : public testing::TestWithParam<FailureCase> {};

// Two lines are piped in, yet nothing may be printed. The calls are compared with the reads left
// in, so a single extra look at the port fails the case.
TEST_P(DosHostFailureTest, ReportsAndEndsWithStatusOne) {
    const FailureCase &c = GetParam();
    Outcome r = run(c.mode, c.arguments, "AT\nATZ\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(BANNER) + c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DosHostFailureTest,
    testing::Values(
        FailureCase{"NoDriver", "absent", "",
                    "Opening COM1...\nError opening com: No fossil installed\n",
                    {"init dx=0 bx=0", "sent: "}},
        FailureCase{"DtrNotConfirmed", "nodtr", "",
                    "Opening COM1...\nError opening com: Cannot switch DTR\n",
                    joined({OPENING_COM1, CLOSING_COM1, {"sent: "}})},
        // The first line jams after two offers; the second is never sent.
        FailureCase{"TransmitJam", "jam", "tx-timeout:100",
                    "Opening COM1...\nError sending to com: TX Jam\n",
                    joined({OPENING_COM1,
                            {"write dx=0 cx=3 ax=0", "write dx=0 cx=3 ax=0"},
                            CLOSING_COM1,
                            {"sent: "}})},
        FailureCase{"FormatNeedsBaud", "", "format:7E1",
                    "Opening COM1...\nError opening com: format: needs baud: "
                    "under DOS\n",
                    {"sent: "}},
        FailureCase{"FormatAtASpeedTheDriverCannotSet", "",
                    "baud:57600 format:8N1",
                    "Opening COM1...\nError opening com: format: needs a "
                    "speed the FOSSIL driver can set\n",
                    joined({{"init dx=0 bx=0"}, CLOSING_COM1, {"sent: "}})},
        FailureCase{"UnknownFormat", "", "baud:9600 format:9N1", USAGE,
                    {"sent: "}},
        FailureCase{"UnknownFlow", "", "flow:hardware", USAGE, {"sent: "}},
        FailureCase{"HandleIsNotADosKeyword", "", "handle:0x1c", USAGE,
                    {"sent: "}},
        FailureCase{"PortOutOfRange", "", "com:65536", USAGE, {"sent: "}}),
    [](const testing::TestParamInfo<FailureCase> &info) {
        return std::string(info.param.name);
    });

// The reads are kept in this comparison because a silent device makes their number fixed: even
// with a timeout of 0 the port is looked at twice, each time with room for 4095 bytes and none
// received. The missing answer is no error, and not even an empty line is printed for it.
TEST(DosHostTest, SilentDeviceGivesEmptyAnswers) {
    Outcome r = run("silent", "rx-timeout:0", "AT\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.calls, joined({OPENING_COM1,
                               {"write dx=0 cx=3 ax=3",
                                "read dx=0 cx=4095 ax=0",
                                "read dx=0 cx=4095 ax=0"},
                               ENDING_COM1,
                               {"sent: AT\\r"}}));
}

}  // namespace
