// The FOSSIL port operations against a scripted driver.
#include <string.h>

#include <string>
#include <vector>

#include "fossil_fixture.h"

namespace {

using fake_dos::Calls;

const Calls OPENING_COM3 = {"init dx=2 bx=0", "flow dx=2 al=02",
                            "purge-out dx=2", "purge-in dx=2",
                            "dtr dx=2 al=1"};
const Calls CLOSING_COM1 = {"purge-out dx=0", "purge-in dx=0",
                            "dtr dx=0 al=0", "deinit dx=0"};
// Function 1Bh asked for its whole record, and given it.
const char INFO_CALL[] = "info dx=0 cx=19 ax=19";
// A wait for the output buffer to empty, where each status look lets two
// of five bytes out.
const Calls BUSY_THRICE_THEN_EMPTY = {
    "status dx=0 busy", INFO_CALL, "status dx=0 busy", INFO_CALL,
    "status dx=0 busy", INFO_CALL, "status dx=0 empty"};

// ---------------------------------------------------------------------
// Opening and closing

TEST_F(FossilTest, OpenInitialisesSetsFlowPurgesAndRaisesDtr) {
    fake_dos::arrive("left from before the run");
    PortHandle port = port_open(3, 0, 300, 1500);
    ASSERT_EQ(port, &port_table[2]);
    EXPECT_EQ(fake_dos::driver_calls(), OPENING_COM3);
    EXPECT_EQ(fake_dos::dtr(), 1);
    EXPECT_EQ(fake_dos::receive_buffer(), "");
    EXPECT_EQ(port->tx_timeout_ms, 1500);
    EXPECT_EQ(port->rx_timeout_ms, 300);
    EXPECT_STREQ(last_error_text, "No error");
}

TEST_F(FossilTest, EveryPortNumberReachesItsOwnRecordAndDriverPort) {
    for (int number = 1; number <= 9; number++) {
        fake_dos::forget();
        PortHandle port = port_open((PortNumber)number, 0, 10, 20);
        ASSERT_EQ(port, &port_table[number - 1]);
        EXPECT_EQ(fake_dos::driver_calls().front(),
                  "init dx=" + std::to_string(number - 1) + " bx=0");
        port_close(port);
    }
}

class MissingDriverTest : public FossilTest,
                          public testing::WithParamInterface<uint16_t> {};

TEST_P(MissingDriverTest, LeavesNoFossilInstalledAndCallsNothingMore) {
    fake_dos::script().init_answer = GetParam();
    EXPECT_EQ(port_open(2, 0, 250, 2000), nullptr);
    EXPECT_STREQ(last_error_text, "No fossil installed");
    EXPECT_EQ(fake_dos::driver_calls(), Calls{"init dx=1 bx=0"});
}

// Nothing at all, the signature off by one, and its bytes swapped.
INSTANTIATE_TEST_SUITE_P(Answers, MissingDriverTest,
                         testing::Values(0x0000, 0x1953, 0x5419, 0x0400));

TEST_F(FossilTest, DtrNotConfirmedAtOpenClosesAgainAndKeepsTheReason) {
    fake_dos::script().dtr_confirms = false;
    EXPECT_EQ(port_open(3, 0, 250, 2000), nullptr);
    Calls expected = OPENING_COM3;
    for (const char *call : {"purge-out dx=2", "purge-in dx=2",
                             "dtr dx=2 al=0", "deinit dx=2"})
        expected.push_back(call);
    EXPECT_EQ(fake_dos::driver_calls(), expected);
    EXPECT_STREQ(last_error_text, "Cannot switch DTR");
}

// ---------------------------------------------------------------------
// Speed, format and flow control

struct LineCase {
    const char *name;
    uint32_t baud;          // 0: no "baud:"
    LineSettings line;      // as "format:" and "flow:" leave it
    uint8_t highest;        // the highest function the driver knows
    const char *line_call;  // the call that sets the line, "" for none
    const char *flow_call;
};

class LineTest : public FossilTest,
                 public testing::WithParamInterface<LineCase> {};

// 00h for what it encodes, 1Eh only where the driver says it has it,
// and AL of 0Fh with the high nibble set only for an explicit "flow:".
TEST_P(LineTest, SetsSpeedFormatAndFlowWithTheFunctionThatHasThem) {
    const LineCase &c = GetParam();
    fake_dos::script().highest_function = c.highest;
    PortHandle port = port_open(3, c.baud, 250, 2000, &c.line);
    ASSERT_EQ(port, &port_table[2]) << last_error_text;
    Calls expected = {"init dx=2 bx=0"};
    if (c.line_call[0] != 0) expected.push_back(c.line_call);
    expected.push_back(c.flow_call);
    for (const char *call : {"purge-out dx=2", "purge-in dx=2", "dtr dx=2 al=1"})
        expected.push_back(call);
    EXPECT_EQ(fake_dos::driver_calls(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineTest,
    testing::Values(
        LineCase{"NoBaudSetsNothing", 0, {0, 0, 0, FLOW_DEFAULT}, 0x1B, "",
                 "flow dx=2 al=02"},
        LineCase{"BaudAloneIs8N1", 9600, {0, 0, 0, FLOW_DEFAULT}, 0x1B,
                 "line dx=2 al=E3", "flow dx=2 al=02"},
        LineCase{"SevenEvenOne", 9600, {7, 'E', 1, FLOW_DEFAULT}, 0x1E,
                 "line dx=2 al=FA", "flow dx=2 al=02"},
        LineCase{"FiveOddTwo", 300, {5, 'O', 2, FLOW_DEFAULT}, 0x1B,
                 "line dx=2 al=4C", "flow dx=2 al=02"},
        LineCase{"EightNoneTwoAt38400", 38400, {8, 'N', 2, FLOW_DEFAULT}, 0x1B,
                 "line dx=2 al=27", "flow dx=2 al=02"},
        LineCase{"SixNoneOneAt19200", 19200, {6, 'N', 1, FLOW_DEFAULT}, 0x1B,
                 "line dx=2 al=01", "flow dx=2 al=02"},
        LineCase{"MarkNeedsTheExtendedCall", 1200, {7, 'M', 1, FLOW_DEFAULT},
                 0x1E, "ext-line dx=2 al=00 bx=0300 cx=0204", "flow dx=2 al=02"},
        LineCase{"SpaceFiveTwo", 2400, {5, 'S', 2, FLOW_DEFAULT}, 0x1E,
                 "ext-line dx=2 al=00 bx=0401 cx=0005", "flow dx=2 al=02"},
        LineCase{"RateOnlyTheExtendedCallHas", 110, {0, 0, 0, FLOW_DEFAULT},
                 0x1E, "ext-line dx=2 al=00 bx=0000 cx=0300", "flow dx=2 al=02"},
        LineCase{"FlowNone", 0, {0, 0, 0, FLOW_NONE}, 0x1B, "",
                 "flow dx=2 al=F0"},
        LineCase{"FlowRtsCts", 0, {0, 0, 0, FLOW_RTSCTS}, 0x1B, "",
                 "flow dx=2 al=F2"},
        LineCase{"FlowXonXoff", 4800, {0, 0, 0, FLOW_XONXOFF}, 0x1B,
                 "line dx=2 al=C3", "flow dx=2 al=F9"}),
    [](const testing::TestParamInfo<LineCase> &info) {
        return std::string(info.param.name);
    });

struct RefusedLineCase {
    const char *name;
    uint32_t baud;
    LineSettings line;
    uint8_t highest;
    const char *reason;
};

class RefusedLineTest : public FossilTest,
                        public testing::WithParamInterface<RefusedLineCase> {};

// What neither function can set fails the open, with the driver given
// back as at a close.
TEST_P(RefusedLineTest, FailsToOpenAndClosesAgain) {
    const RefusedLineCase &c = GetParam();
    fake_dos::script().highest_function = c.highest;
    EXPECT_EQ(port_open(1, c.baud, 250, 2000, &c.line), nullptr);
    EXPECT_STREQ(last_error_text, c.reason);
    Calls expected = {"init dx=0 bx=0"};
    expected.insert(expected.end(), CLOSING_COM1.begin(), CLOSING_COM1.end());
    EXPECT_EQ(fake_dos::driver_calls(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedLineTest,
    testing::Values(
        RefusedLineCase{"FormatAtARateNeitherHas", 57600,
                        {8, 'N', 1, FLOW_DEFAULT}, 0x1E,
                        "format: needs a speed the FOSSIL driver can set"},
        RefusedLineCase{"FormatAtARateOnlyTheMissingCallHas", 150,
                        {7, 'E', 1, FLOW_DEFAULT}, 0x1B,
                        "format: needs a speed the FOSSIL driver can set"},
        RefusedLineCase{"MarkWithoutTheExtendedCall", 9600,
                        {8, 'M', 1, FLOW_DEFAULT}, 0x1B,
                        "format 8M1 not supported"},
        RefusedLineCase{"SpaceAtARateTheExtendedCallLacks", 38400,
                        {7, 'S', 1, FLOW_DEFAULT}, 0x1E,
                        "format 7S1 not supported"}),
    [](const testing::TestParamInfo<RefusedLineCase> &info) {
        return std::string(info.param.name);
    });

struct LeftSpeedCase {
    const char *name;
    uint32_t baud;
    uint8_t highest;
};

class LeftSpeedTest : public FossilTest,
                      public testing::WithParamInterface<LeftSpeedCase> {};

// A speed that no function can set is the FOSSIL driver's to keep: the
// port opens as without "baud:", and its record names the speed left.
TEST_P(LeftSpeedTest, OpensWithTheDriversSpeed) {
    const LeftSpeedCase &c = GetParam();
    fake_dos::script().highest_function = c.highest;
    LineSettings line = {0, 0, 0, FLOW_DEFAULT};
    PortHandle port = port_open(1, c.baud, 250, 2000, &line);
    ASSERT_EQ(port, &port_table[0]) << last_error_text;
    EXPECT_EQ(port->speed_left_to_driver, c.baud);
    Calls expected = {"init dx=0 bx=0", "flow dx=0 al=02", "purge-out dx=0",
                      "purge-in dx=0", "dtr dx=0 al=1"};
    EXPECT_EQ(fake_dos::driver_calls(), expected);
    // The next open that sets its speed leaves nothing noted.
    port_close(port);
    EXPECT_EQ(port_open(1, 9600, 250, 2000, &line), port);
    EXPECT_EQ(port->speed_left_to_driver, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LeftSpeedTest,
    testing::Values(LeftSpeedCase{"RateNeitherHas", 57600, 0x1E},
                    LeftSpeedCase{"AboveEveryCode", 115200, 0x1E},
                    LeftSpeedCase{"RateOnlyTheMissingCallHas", 150, 0x1B}),
    [](const testing::TestParamInfo<LeftSpeedCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(FossilTest, FormatWithoutBaudFailsBeforeAnyDriverCall) {
    LineSettings line = {7, 'E', 1, FLOW_DEFAULT};
    EXPECT_EQ(port_open(1, 0, 250, 2000, &line), nullptr);
    EXPECT_STREQ(last_error_text, "format: needs baud: under DOS");
    EXPECT_EQ(fake_dos::driver_calls(), Calls{});
}

TEST_F(FossilTest, RecordKeepsItsTimeOutsAfterClose) {
    PortHandle port = port_open(5, 0, 123, 456);
    port_close(port);
    EXPECT_EQ(port_table[4].rx_timeout_ms, 123);
    EXPECT_EQ(port_table[4].tx_timeout_ms, 456);
}

TEST_F(FossilTest, CloseEmptiesBothWaysLowersDtrAndDeinitialises) {
    PortHandle port = open_port();
    port_close(port);
    EXPECT_EQ(fake_dos::driver_calls(), CLOSING_COM1);
    EXPECT_EQ(fake_dos::dtr(), 0);
}

TEST_F(FossilTest, CloseOfNoPortCallsNothing) {
    port_close(nullptr);
    EXPECT_TRUE(fake_dos::interrupts().empty());
}

TEST_F(FossilTest, CloseIgnoresAnUnconfirmedDtrDrop) {
    PortHandle port = open_port();
    fake_dos::script().dtr_confirms = false;
    port_close(port);
    EXPECT_EQ(fake_dos::driver_calls(), CLOSING_COM1);
}

TEST_F(FossilTest, CloseAfterAJamDropsWhatTheDriverStillHeld) {
    fake_dos::script().transmit_drains = false;
    fake_dos::script().takes = {3};
    fake_dos::script().take_rest = 0;
    PortHandle port = open_port();
    EXPECT_EQ(port_write_text(port, "ATDT123\r"), 0);
    EXPECT_STREQ(last_error_text, "TX Jam");
    EXPECT_EQ(fake_dos::held(), "ATD");
    port_close(port);
    EXPECT_EQ(fake_dos::discarded(), "ATD");
    EXPECT_EQ(fake_dos::sent(), "");
}

// The close drops what the driver holds; the drain before it waits until
// the driver's status says its output buffer is empty, and asks between
// the looks how much room the buffer has.
TEST_F(FossilTest, DrainLetsOutWhatTheDriverHoldsBeforeTheClose) {
    fake_dos::script().transmit_drains = false;
    fake_dos::script().status_sends = 2;
    PortHandle port = open_port();
    ASSERT_NE(port_write_text(port, "ABCDE"), 0);
    fake_dos::forget();
    EXPECT_NE(port_drain(port), 0);
    EXPECT_EQ(fake_dos::driver_calls(), BUSY_THRICE_THEN_EMPTY);
    port_close(port);
    EXPECT_EQ(fake_dos::sent(), "ABCDE");
    EXPECT_EQ(fake_dos::discarded(), "");
    EXPECT_STREQ(last_error_text, "No error");
}

// Text that never leaves is waited for one transmit time-out, as a BREAK
// waits for it, and is then dropped by the close.
TEST_F(FossilTest, DrainOfTextThatNeverLeavesIsATxJam) {
    fake_dos::script().transmit_drains = false;
    PortHandle port = open_port(250, 300);
    ASSERT_NE(port_write_text(port, "AT"), 0);
    uint64_t start = fake_dos::hundredths_now();
    EXPECT_EQ(port_drain(port), 0);
    EXPECT_STREQ(last_error_text, "TX Jam");
    EXPECT_GE(ms_waited(start), 300u);
    EXPECT_LE(ms_waited(start), 330u);
    port_close(port);
    EXPECT_EQ(fake_dos::discarded(), "AT");
    EXPECT_EQ(fake_dos::sent(), "");
}

// ---------------------------------------------------------------------
// Draining a slow line

// 120 bytes that leave at 100 bytes a second take 1200 ms, four transmit
// time-outs of 300 ms.
const std::string SLOW_TEXT(120, 'x');
const unsigned SLOW_RATE = 100;

struct DrainCase {
    const char *name;
    uint8_t highest;                // the highest function the driver knows
    bool info_fills;                // false: 1Bh claimed, but nothing done
    unsigned info_length;           // bytes of the record it copies at most
    void (*edit)(uint8_t *record);  // what it gets wrong there; 0: nothing
    Millis tx;
    size_t stops_after;  // bytes that leave before the line stops; 0: none
    int succeeds;
    uint32_t jam_ms;  // when a failure comes, from the start of the drain
    int info_calls;   // how many times 1Bh is asked; -1: not counted
};

class DrainTest : public FossilTest,
                  public testing::WithParamInterface<DrainCase> {};

// Where 1Bh tells how much room the transmit buffer has, the drain fails
// only once that has not grown for the transmit time-out; where the driver
// cannot tell, the whole drain has to fit in one time-out.
TEST_P(DrainTest, FailsOnlyOnceNothingHasLeftForTheTimeOut) {
    const DrainCase &c = GetParam();
    fake_dos::Script &script = fake_dos::script();
    script.highest_function = c.highest;
    script.info_fills = c.info_fills;
    script.info_length = c.info_length;
    if (c.edit) script.info_edit = c.edit;
    script.transmit_drains = false;
    script.transmit_rate = SLOW_RATE;
    size_t stops_after = c.stops_after;
    if (stops_after != 0) {
        script.device = [stops_after](const std::string &) {
            if (fake_dos::sent().size() >= stops_after)
                fake_dos::script().transmit_rate = 0;
        };
    }
    PortHandle port = open_port(250, c.tx);
    ASSERT_NE(port_write_text(port, SLOW_TEXT.c_str()), 0);
    uint64_t start = fake_dos::hundredths_now();
    EXPECT_EQ(port_drain(port) != 0, c.succeeds != 0);
    if (c.succeeds) {
        EXPECT_EQ(fake_dos::sent(), SLOW_TEXT);
        EXPECT_STREQ(last_error_text, "No error");
        // The last byte leaves as the clock moves past the last reading.
        EXPECT_GE(ms_waited(start) + 10, 1000u * SLOW_TEXT.size() / SLOW_RATE);
    } else {
        EXPECT_STREQ(last_error_text, "TX Jam");
        EXPECT_GE(ms_waited(start), c.jam_ms);
        EXPECT_LE(ms_waited(start), c.jam_ms + 40);
        if (stops_after != 0) {
            EXPECT_EQ(fake_dos::sent(), SLOW_TEXT.substr(0, stops_after));
        }
    }
    int asked = 0;
    for (const std::string &call : fake_dos::driver_calls())
        asked += call.compare(0, 9, "info dx=0") == 0 ||
                 call == "fossil dx=0 ah=1B";
    if (c.info_calls >= 0) {
        EXPECT_EQ(asked, c.info_calls);
    }
}

void size_field_15(uint8_t *record) { record[0] = 15; }
void free_beyond_size(uint8_t *record) {
    record[14] = (uint8_t)(record[12] + 1);
    record[15] = record[13];
}
void no_output_size(uint8_t *record) {
    for (int at = 12; at < 16; at++) record[at] = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Drains, DrainTest,
    testing::Values(
        DrainCase{"MovingForFourTimeOutsSucceeds", 0x1B, true, 19, 0, 300, 0,
                  1, 0, -1},
        DrainCase{"LineThatStopsJamsATimeOutAfterIt", 0x1B, true, 19, 0, 300,
                  40, 0, 700, -1},
        // 0 is the shortest allowance, until the clock moves, afresh for
        // every look that finds the line moving.
        DrainCase{"ZeroTimeOutWhileMovingSucceeds", 0x1B, true, 19, 0, 0, 0,
                  1, 0, -1},
        DrainCase{"ZeroTimeOutJamsAsSoonAsTheLineStops", 0x1B, true, 19, 0, 0,
                  40, 0, 400, -1},
        // A driver that cannot tell: one time-out in all, however the line
        // moves, and 1Bh not asked again once it has failed.
        DrainCase{"WithoutTheInfoFunction", 0x1A, true, 19, 0, 300, 0, 0, 300,
                  0},
        DrainCase{"InfoClaimedButNotDone", 0x1B, false, 19, 0, 300, 0, 0, 300,
                  1},
        DrainCase{"RecordShorterThanItsFreeCounts", 0x1B, true, 15, 0, 300, 0,
                  0, 300, 1},
        DrainCase{"RecordSayingItIsShorter", 0x1B, true, 19, size_field_15, 300,
                  0, 0, 300, 1},
        DrainCase{"MoreFreeThanTheBufferHas", 0x1B, true, 19, free_beyond_size,
                  300, 0, 0, 300, 1},
        DrainCase{"NoOutputBuffer", 0x1B, true, 19, no_output_size, 300, 0, 0,
                  300, 1}),
    [](const testing::TestParamInfo<DrainCase> &info) {
        return std::string(info.param.name);
    });

// ---------------------------------------------------------------------
// DTR

struct DtrCase {
    int on;
    const char *call;
    int level;
};

class DtrTest : public FossilTest,
                public testing::WithParamInterface<DtrCase> {};

TEST_P(DtrTest, ConfirmedChangeSucceedsAndLeavesTheReasonAlone) {
    PortHandle port = open_port();
    last_error_text = reason_tx_jam;
    EXPECT_NE(port_set_dtr(port, GetParam().on), 0);
    EXPECT_EQ(fake_dos::driver_calls(), Calls{GetParam().call});
    EXPECT_EQ(fake_dos::dtr(), GetParam().level);
    EXPECT_STREQ(last_error_text, "TX Jam");
}

TEST_P(DtrTest, ChangedAlFailsWithCannotSwitchDtr) {
    PortHandle port = open_port();
    fake_dos::script().dtr_confirms = false;
    EXPECT_EQ(port_set_dtr(port, GetParam().on), 0);
    EXPECT_EQ(fake_dos::driver_calls(), Calls{GetParam().call});
    EXPECT_STREQ(last_error_text, "Cannot switch DTR");
}

// Any non-zero `on` asks the driver for AL = 01h.
INSTANTIATE_TEST_SUITE_P(Levels, DtrTest,
                         testing::Values(DtrCase{1, "dtr dx=0 al=1", 1},
                                         DtrCase{0, "dtr dx=0 al=0", 0},
                                         DtrCase{5, "dtr dx=0 al=1", 1}));

// ---------------------------------------------------------------------
// RTS and BREAK

TEST_F(FossilTest, RtsIsRefusedWithoutADriverCall) {
    PortHandle port = open_port();
    for (int on : {1, 0}) {
        last_error_text = reason_no_error;
        EXPECT_EQ(port_set_rts(port, on), 0);
        EXPECT_STREQ(last_error_text, "RTS not supported");
    }
    EXPECT_EQ(fake_dos::driver_calls(), Calls{});
}

// The driver holds what it took; the BREAK begins only once its status
// says the output buffer is empty, and lasts the BREAK's time.
TEST_F(FossilTest, BreakWaitsUntilTheDriverHasSentTheText) {
    fake_dos::script().transmit_drains = false;
    fake_dos::script().status_sends = 2;
    PortHandle port = open_port();
    ASSERT_NE(port_write_text(port, "ABCDE"), 0);
    fake_dos::forget();
    uint64_t start = fake_dos::hundredths_now();
    EXPECT_NE(port_send_break(port), 0);
    Calls expected = BUSY_THRICE_THEN_EMPTY;
    expected.push_back("break dx=0 al=1");
    expected.push_back("break dx=0 al=0");
    EXPECT_EQ(fake_dos::driver_calls(), expected);
    EXPECT_EQ(fake_dos::sent(), "ABCDE");
    EXPECT_GE(ms_waited(start), (uint64_t)PORT_BREAK_MS);
    EXPECT_LE(ms_waited(start), (uint64_t)PORT_BREAK_MS + 60);
    // The BREAK's time passes between its start and its end.
    const Calls &interrupts = fake_dos::interrupts();
    size_t on = 0, off = 0;
    for (size_t i = 0; i < interrupts.size(); i++)
        if (interrupts[i] == "14:1A") (on ? off : on) = i;
    EXPECT_GT(off, on + 1);
    EXPECT_STREQ(last_error_text, "No error");
}

TEST_F(FossilTest, BreakAfterTextThatNeverLeavesIsATxJam) {
    fake_dos::script().transmit_drains = false;
    PortHandle port = open_port(250, 300);
    ASSERT_NE(port_write_text(port, "AT"), 0);
    fake_dos::forget();
    uint64_t start = fake_dos::hundredths_now();
    EXPECT_EQ(port_send_break(port), 0);
    EXPECT_STREQ(last_error_text, "TX Jam");
    EXPECT_GE(ms_waited(start), 300u);
    EXPECT_LE(ms_waited(start), 330u);
    for (const std::string &call : fake_dos::driver_calls())
        EXPECT_TRUE(call == "status dx=0 busy" || call == INFO_CALL) << call;
}

TEST_F(FossilTest, PurgeEmptiesBothBuffersAndSucceeds) {
    fake_dos::script().transmit_drains = false;
    PortHandle port = open_port();
    ASSERT_NE(port_write_text(port, "out"), 0);
    fake_dos::arrive("in");
    fake_dos::forget();
    EXPECT_NE(port_purge(port), 0);
    EXPECT_EQ(fake_dos::driver_calls(),
              (Calls{"purge-out dx=0", "purge-in dx=0"}));
    EXPECT_EQ(fake_dos::discarded(), "out");
    EXPECT_EQ(fake_dos::receive_buffer(), "");
}

// ---------------------------------------------------------------------
// Writing

struct WriteCase {
    const char *name;
    const char *text;
    std::vector<int> takes;  // what each write call takes; then nothing
    int succeeds;
    std::vector<int> taken;  // what each write call reported, in order
    int waits;
};

class WriteTest : public FossilTest,
                  public testing::WithParamInterface<WriteCase> {};

TEST_P(WriteTest, OffersBlocksAndWaitsOnlyWhenNothingMoves) {
    const WriteCase &c = GetParam();
    fake_dos::script().takes.assign(c.takes.begin(), c.takes.end());
    fake_dos::script().take_rest = 0;
    PortHandle port = open_port(250, 300);
    EXPECT_EQ(port_write_text(port, c.text) != 0, c.succeeds != 0);

    Calls expected;
    size_t offered = strlen(c.text);
    for (int taken : c.taken) {
        expected.push_back("write dx=0 cx=" + std::to_string(offered) +
                           " ax=" + std::to_string(taken));
        offered -= taken;
    }
    EXPECT_EQ(fake_dos::driver_calls(), expected);
    EXPECT_EQ(waits(), c.waits);
    EXPECT_EQ(fake_dos::sent(), std::string(c.text, strlen(c.text) - offered));
    EXPECT_STREQ(last_error_text, c.succeeds ? "No error" : "TX Jam");
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, WriteTest,
    testing::Values(
        WriteCase{"Empty", "", {}, 1, {}, 0},
        WriteCase{"WholeTextAtOnce", "AT\r", {3}, 1, {3}, 0},
        WriteCase{"PartsOfferedAgainWithoutAWait", "HELLO\r", {2, 1, 3}, 1,
                  {2, 1, 3}, 0},
        WriteCase{"NothingTwiceIsAJamAfterTwoOffers", "AT\r", {}, 0,
                  {0, 0}, 1},
        WriteCase{"NothingThenAllAfterTheWait", "AT\r", {0, 3}, 1, {0, 3}, 1},
        // The byte that moves on the second offer earns a new allowance,
        // so the next empty offer waits again instead of jamming.
        WriteCase{"MovingByteRestartsTheAllowance", "ABC", {0, 1, 0, 2}, 1,
                  {0, 1, 0, 2}, 2},
        WriteCase{"JamAfterAFreshAllowanceRunsOut", "ABC", {0, 1, 0, 0}, 0,
                  {0, 1, 0, 0}, 2},
        WriteCase{"PartThenJam", "ABCDEF", {4}, 0, {4, 0, 0}, 1}),
    [](const testing::TestParamInfo<WriteCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(FossilTest, JamWaitsOneTransmitTimeOutBetweenItsTwoOffers) {
    fake_dos::script().take_rest = 0;
    PortHandle port = open_port(250, 700);
    uint64_t start = fake_dos::hundredths_now();
    EXPECT_EQ(port_write_text(port, "AT\r"), 0);
    EXPECT_GE(ms_waited(start), 700u);
    EXPECT_LE(ms_waited(start), 730u);
}

TEST_F(FossilTest, DriverReportingMoreThanOfferedIsNotBelieved) {
    // A driver that claims to have taken more than it was offered must not
    // send the layer past the end of the text.
    fake_dos::script().takes = {10};
    PortHandle port = open_port();
    EXPECT_NE(port_write_text(port, "AB"), 0);
    EXPECT_EQ(fake_dos::sent(), "AB");
}

// ---------------------------------------------------------------------
// Reading

struct ReadCase {
    const char *name;
    const char *buffered;      // in the receive buffer when the read starts
    uint32_t arrives_after;    // hundredths; 0: nothing arrives
    const char *arriving;
    uint32_t room;
    const char *delivered;
    std::vector<int> looks;    // what each read call delivered, in order
    int waits;
};

class ReadTest : public FossilTest,
                 public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTest, LooksOnceOrWaitsOnceAndLooksAgain) {
    const ReadCase &c = GetParam();
    PortHandle port = open_port(250, 2000);
    fake_dos::arrive(c.buffered);
    if (c.arrives_after) fake_dos::arrive_after(c.arrives_after, c.arriving);

    char buffer[64];
    memset(buffer, '#', sizeof buffer);
    uint32_t count = c.room;
    EXPECT_NE(port_read_chunk(port, buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, count), c.delivered);
    EXPECT_EQ(buffer[count], '#');

    Calls expected;
    uint32_t room = c.room;
    for (int delivered : c.looks) {
        expected.push_back("read dx=0 cx=" + std::to_string(room) +
                           " ax=" + std::to_string(delivered));
        room -= delivered;
    }
    EXPECT_EQ(fake_dos::driver_calls(), expected);
    EXPECT_EQ(waits(), c.waits);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ReadTest,
    testing::Values(
        ReadCase{"BufferedComesAtOnce", "OK\r\n", 0, "", 63, "OK\r\n", {4}, 0},
        ReadCase{"NoMoreThanTheRoom", "ABCDEF", 0, "", 4, "ABCD", {4}, 0},
        ReadCase{"QuietLineWaitsOnceAndLooksOnceMore", "", 0, "", 63, "",
                 {0, 0}, 1},
        ReadCase{"ArrivalDuringTheWaitIsFoundByTheSecondLook", "", 5, "X", 63,
                 "X", {0, 1}, 1},
        ReadCase{"ArrivalAfterTheWaitIsLeftForTheNextRead", "", 40, "X", 63,
                 "", {0, 0}, 1},
        ReadCase{"RoomOfZeroAsksForNothingAndDoesNotWait", "A", 0, "", 0, "",
                 {0}, 0}),
    [](const testing::TestParamInfo<ReadCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(FossilTest, QuietReadWaitsTheWholeReceiveTimeOut) {
    PortHandle port = open_port(400, 2000);
    // Bytes that arrive early do not cut the wait short.
    fake_dos::arrive_after(1, "X");
    uint64_t start = fake_dos::hundredths_now();
    char buffer[8];
    uint32_t count = sizeof buffer;
    EXPECT_NE(port_read_chunk(port, buffer, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_GE(ms_waited(start), 400u);
    EXPECT_LE(ms_waited(start), 430u);
}

// With end texts a quiet read waits for a first byte: it ends when one
// comes, and waits the whole receive time-out only for none.
TEST_F(FossilTest, PromptReadWaitsForAFirstByteOnly) {
    PortHandle port = open_port(400, 2000);
    ASSERT_NE(port_read_promptly(port, 400), 0);
    fake_dos::arrive_after(5, "X");
    uint64_t start = fake_dos::hundredths_now();
    char buffer[8];
    uint32_t count = sizeof buffer;
    EXPECT_NE(port_read_chunk(port, buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "X");
    EXPECT_LE(ms_waited(start), 100u);
    start = fake_dos::hundredths_now();
    count = sizeof buffer;
    EXPECT_NE(port_read_chunk(port, buffer, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_GE(ms_waited(start), 400u);
    EXPECT_LE(ms_waited(start), 430u);
    EXPECT_EQ(fake_dos::counters().unexpected, 0);
}

TEST_F(FossilTest, LeftoverIsDeliveredByTheNextRead) {
    PortHandle port = open_port();
    fake_dos::arrive("ABCDEF");
    char buffer[8];
    uint32_t count = 4;
    port_read_chunk(port, buffer, &count);
    count = sizeof buffer;
    EXPECT_NE(port_read_chunk(port, buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "EF");
}

}  // namespace
