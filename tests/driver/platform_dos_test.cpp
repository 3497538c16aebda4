// The DOS build's driver pieces: its keywords with 16-bit numbers, its
// way of taking and giving back the port, and its error report.
#include <string>
#include <vector>

#include "platform.h"
#include "fossil_fixture.h"
#include "report.h"
#include "version.h"

namespace {

using fake_dos::Calls;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A row with accepted 0 leaves its other fields at 0. The test returns before it compares them, so
// those zeros are not expected values.
struct ArgumentsCase {
    std::vector<const char *> arguments;
    int accepted;
    int port_number;
    uint32_t baud_rate;
    unsigned rx_timeout_ms;
    unsigned tx_timeout_ms;
};

class DosArgumentsTest : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(DosArgumentsTest, KeepTheLow16BitsOfPortAndTimeOuts) {
    const ArgumentsCase &c = GetParam();
    // The vector carries no null pointer at its end, so the count passed along is the one bound
    // the parser gets.
    std::vector<char *> argv = {const_cast<char *>("sercon")};
    for (const char *argument : c.arguments)
        argv.push_back(const_cast<char *>(argument));
    PortSettings settings;
    set_default_settings(&settings);
    int accepted = parse_arguments(&settings, (int)argv.size(), argv.data(),
                                   this_build);
    // Both sides are reduced to yes or no, so a nonzero answer other than 1 still counts as
    // accepted.
    ASSERT_EQ(accepted != 0, c.accepted != 0);
    if (!accepted) return;
    EXPECT_EQ(settings.port_number, c.port_number);
    EXPECT_EQ(settings.baud_rate, c.baud_rate);
    EXPECT_EQ(settings.rx_timeout_ms, c.rx_timeout_ms);
    EXPECT_EQ(settings.tx_timeout_ms, c.tx_timeout_ms);
}

// The number is read in 32 bits and then cut to 16: 65537 is 0x10001 and gives port 1, 65636 gives
// 100 ms. 65536 and 65546 come down to 0 and 10, which are no port numbers here, so the argument
// is refused. 99999999999 is held at the 32-bit maximum before the cut, which gives 65535; its own
// low 16 bits would give 59391. Both handle: and device: are refused whatever their value.
INSTANTIATE_TEST_SUITE_P(
    Keywords, DosArgumentsTest,
    testing::Values(
        ArgumentsCase{{}, 1, 1, 57600, 250, 2000},
        ArgumentsCase{{"com:65537"}, 1, 1, 57600, 250, 2000},
        ArgumentsCase{{"COM:0x10009"}, 1, 9, 57600, 250, 2000},
        // -65535 reads as 2^32 - 65535, whose low 16 bits are 1.
        ArgumentsCase{{"com:-65535"}, 1, 1, 57600, 250, 2000},
        ArgumentsCase{{"com:65536"}, 0, 0, 0, 0, 0},
        ArgumentsCase{{"com:65546"}, 0, 0, 0, 0, 0},
        ArgumentsCase{{"rx-timeout:65636"}, 1, 1, 57600, 100, 2000},
        ArgumentsCase{{"tx-timeout:0x10000"}, 1, 1, 57600, 250, 0},
        ArgumentsCase{{"rx-timeout:99999999999"}, 1, 1, 57600, 65535, 2000},
        // The rate alone stays 32-bit.
        ArgumentsCase{{"baud:115200"}, 1, 1, 115200, 250, 2000},
        ArgumentsCase{{"baud:0x10001"}, 1, 1, 65537, 250, 2000},
        ArgumentsCase{{"com:2", "com:2"}, 0, 0, 0, 0, 0},
        ArgumentsCase{{"handle:0x1c"}, 0, 0, 0, 0, 0},
        ArgumentsCase{{"handle:0"}, 0, 0, 0, 0, 0},
        ArgumentsCase{{"device:/dev/null"}, 0, 0, 0, 0, 0}));

class DosDriverTest : public FossilTest {};

TEST_F(DosDriverTest, ReportPrintsTheReasonAndThenClearsIt) {
    // The reason is set by hand, with no driver call failing, so that just the report is under
    // test. The second report finds the reason already cleared by the first.
    last_error_text = reason_tx_jam;
    CaptureStderr();
    report_error("Error sending to com");
    report_error("Error sending to com");
    EXPECT_EQ(GetCapturedStderr(),
              "Error sending to com: TX Jam\n"
              "Error sending to com: No error\n");
    EXPECT_STREQ(last_error_text, "No error");
}

TEST_F(DosDriverTest, TakePortOpensTheNumberedPort) {
    PortSettings settings;
    set_default_settings(&settings);
    settings.port_number = 4;
    CaptureStderr();
    PortHandle port = take_port(&settings);
    EXPECT_EQ(GetCapturedStderr(), "Opening COM4...\n");
    // COM4 is entry 3 of the table, and the driver gets the same zero-based number in dx. The
    // handle is a pointer into port_table, so the test compares addresses.
    ASSERT_EQ(port, &port_table[3]);
    EXPECT_EQ(port->rx_timeout_ms, 250);
    EXPECT_EQ(port->tx_timeout_ms, 2000);
    EXPECT_EQ(fake_dos::driver_calls().front(), "init dx=3 bx=0");
}

TEST_F(DosDriverTest, FailedTakeReportsTheOpeningAndItsReason) {
    // The answer must be scripted before take_port, which makes the init call.
    fake_dos::script().init_answer = fake_dos::NO_FOSSIL_ANSWER;
    PortSettings settings;
    set_default_settings(&settings);
    CaptureStderr();
    EXPECT_EQ(take_port(&settings), nullptr);
    EXPECT_EQ(GetCapturedStderr(),
              "Opening COM1...\n"
              "Error opening com: No fossil installed\n");
    // take_port has already reported the failure and so used up the reason. A caller that reported
    // it again would print "No error".
    EXPECT_STREQ(last_error_text, "No error");
}

TEST_F(DosDriverTest, GiveBackAlwaysCloses) {
    PortSettings settings;
    set_default_settings(&settings);
    settings.close_at_end = 0;  // not a DOS setting; the port closes anyway
    PortHandle port = open_port();
    give_back_port(&settings, port);
    // The list starts at the purge, so the init made by open_port is not in it. Both buffers are
    // dropped and DTR is lowered before deinit, while the driver still serves the port.
    EXPECT_EQ(fake_dos::driver_calls(),
              (Calls{"purge-out dx=0", "purge-in dx=0", "dtr dx=0 al=0",
                     "deinit dx=0"}));
}

TEST(DosTextsTest, BannerAndUsage) {
    CaptureStderr();
    print_banner();
    print_usage();
    std::string text = GetCapturedStderr();
    // rfind with position 0 can match at the very start alone, so this checks a prefix without
    // searching the rest.
    EXPECT_EQ(text.rfind("sercon/dos " SERCON_VERSION ", line terminal", 0), 0u);
    EXPECT_NE(text.find("\nBug reports and questions: " SERCON_CONTACT "\n"),
              std::string::npos);
    // The line feed in front pins the usage to the start of a line. It names just the four
    // keywords that this build takes.
    EXPECT_NE(text.find("\nusage: sercon [com:n] [baud:n] [rx-timeout:ms] "
                        "[tx-timeout:ms]\n"
                        "defaults: com:1 baud:57600 rx-timeout:250 "
                        "tx-timeout:2000\n"),
              std::string::npos);
}

}  // namespace
