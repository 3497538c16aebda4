// The Windows port layer against the scripted Win32.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_win32.h"
#include "port.h"
#include "port_win32.h"

namespace {

// Runs the port layer against a fake Win32 that is scripted and inspected through one shared
// object, fake_win32. A test loads it with port settings, reads, writes or failures, calls a port
// function, then checks the recorded calls, their arguments and order, and the last error left
// behind. The fixture resets the fake before a test starts, and loops that run several cases in
// one test reset it or clear its calls themselves. The layer also remembers things between calls,
// such as how reads are done and who owns RTS, so some tests finish with another port_setup.
// Tables of DCB fields let one test check both what set-up writes and what it must leave alone.
HANDLE const PORT = (HANDLE)(intptr_t)0x2c;

// Resets the fake before a test's body runs, so scripts, failures and recorded calls do not carry
// over. Tests that switch the layer to prompt reads undo that themselves with a closing
// port_setup.
class Win32Port : public ::testing::Test {
protected:
    void SetUp() override { fake_win32_reset(); }
};

// A port state with every field away from what set-up writes, so that each
// field shows whether it was changed or kept.
DCB unusual_dcb() {
    DCB dcb;
    // Members not named below become zero too, so the memcmp of whole structures in
    // WritesBackWhatWasRead compares known bytes.
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    // The exception among the flags here: set-up turns CTS flow on by default, so 0 is the value
    // that shows the change.
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 1;
    dcb.fDtrControl = 2;
    dcb.fDsrSensitivity = 1;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutX = 1;
    dcb.fInX = 1;
    dcb.fErrorChar = 1;
    dcb.fNull = 1;
    dcb.fRtsControl = 2;
    dcb.fAbortOnError = 1;
    // Both limits differ from the 512 that XON/XOFF flow control writes, so a limit that was set
    // can be told from one that was kept.
    dcb.XonLim = 123;
    dcb.XoffLim = 456;
    dcb.ByteSize = 7;
    dcb.Parity = 2;
    dcb.StopBits = 2;
    // These are the same characters that XON/XOFF flow control writes; Win32LineChoice replaces
    // them before set-up, or its check of them would pass even if nothing was written.
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = '?';
    dcb.EofChar = 0x1a;
    dcb.EvtChar = '!';
    return dcb;
}

// Pairs a DCB member with its name for messages and look-up. Several members are bit-fields, to
// which C++ allows no pointer, so a small function reads the member and widens it to DWORD.
struct DcbField {
    const char *name;
    DWORD (*get)(const DCB &);
};

// The lambda captures nothing and so converts to the plain function pointer in DcbField. The name
// comes from the member itself, which keeps the strcmp in Win32LineChoice reliable.
#define DCB_FIELD(f) {#f, [](const DCB &d) { return (DWORD)d.f; }}

// The line format set-up applies, field by field.
struct FormatRow {
    // Expected values sit beside the reader of their field, so a loop can check rows of
    // bit-fields, bytes and words alike.
    DcbField field;
    DWORD value;
};
// What port_setup writes when no LineSettings are passed. BaudRate is neither here nor in
// kept_fields because its outcome depends on the case: a given 0 keeps the old speed.
const FormatRow line_format[] = {
    {DCB_FIELD(ByteSize), 8},
    {DCB_FIELD(Parity), NOPARITY},
    {DCB_FIELD(StopBits), ONESTOPBIT},
    {DCB_FIELD(fOutxCtsFlow), 1},
    {DCB_FIELD(fDtrControl), DTR_CONTROL_ENABLE},
    {DCB_FIELD(fRtsControl), RTS_CONTROL_ENABLE},
};

// Every other field keeps what GetCommState returned.
const DcbField kept_fields[] = {
    DCB_FIELD(DCBlength),       DCB_FIELD(fBinary),
    DCB_FIELD(fParity),         DCB_FIELD(fOutxDsrFlow),
    DCB_FIELD(fDsrSensitivity), DCB_FIELD(fTXContinueOnXoff),
    DCB_FIELD(fOutX),           DCB_FIELD(fInX),
    DCB_FIELD(fErrorChar),      DCB_FIELD(fNull),
    DCB_FIELD(fAbortOnError),   DCB_FIELD(XonLim),
    DCB_FIELD(XoffLim),         DCB_FIELD(XonChar),
    DCB_FIELD(XoffChar),        DCB_FIELD(ErrorChar),
    DCB_FIELD(EofChar),         DCB_FIELD(EvtChar),
};

// A given speed of 0 asks set-up to keep the port's own, which is the 9600 of unusual_dcb.
struct BaudCase {
    uint32_t given;
    DWORD expected;
};

class Win32LineFormat : public Win32Port,
                        public ::testing::WithParamInterface<BaudCase> {};

TEST_P(Win32LineFormat, SetsTheFormatAndKeepsEveryOtherField) {
    // The start state is kept in a local copy, so the expected values stay the same whatever
    // happens to the fake's port during set-up.
    DCB start = unusual_dcb();
    fake_win32.port_dcb = start;
    ASSERT_TRUE(port_setup(PORT, GetParam().given, 250, 2000));

    std::vector<FakeCall> set = fake_win32_calls(Win32Call::SetCommState);
    // An ASSERT and not an EXPECT, because set[0] below does not exist if no call was recorded. It
    // also demands that speed and format go out in a single SetCommState.
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].handle, PORT);
    EXPECT_EQ(set[0].dcb.BaudRate, GetParam().expected);
    for (const FormatRow &row : line_format)
        EXPECT_EQ(row.field.get(set[0].dcb), row.value) << row.field.name;
    for (const DcbField &field : kept_fields)
        EXPECT_EQ(field.get(set[0].dcb), field.get(start)) << field.name;
}

// GoogleTest finds this through the argument's namespace and prints "baud 57600" for a failing
// case where it would otherwise dump the bytes of the structure.
void PrintTo(const BaudCase &c, std::ostream *os) { *os << "baud " << c.given; }

INSTANTIATE_TEST_SUITE_P(Bauds, Win32LineFormat,
                         ::testing::Values(BaudCase{0, 9600},  // kept
                                           BaudCase{57600, 57600},
                                           BaudCase{115200, 115200},
                                           BaudCase{300, 300}));

// One choice of line settings with the DCB fields it should change. The rows serve twice: their
// values are checked, and their names take those fields out of the check for kept ones.
struct LineCase {
    const char *name;
    LineSettings line;
    std::vector<FormatRow> set;  // beyond BaudRate and fDtrControl
};

// Separate from Win32LineFormat because these cases pass a LineSettings to port_setup, while those
// leave the argument out.
class Win32LineChoice : public Win32Port,
                        public ::testing::WithParamInterface<LineCase> {};

// "format:" sets the three format fields and fParity; "flow:" every field
// of flow control, DTR's excepted; the rest stays as the port had it.
TEST_P(Win32LineChoice, SetsWhatWasAskedAndKeepsTheRest) {
    DCB start = unusual_dcb();
    // The usual XON and XOFF characters are already in unusual_dcb. With 'a' and 'b' instead,
    // FlowXonXoff proves that 0x11 and 0x13 are written, and the other cases prove that the port's
    // own characters survive.
    start.XonChar = 'a';
    start.XoffChar = 'b';
    fake_win32.port_dcb = start;
    // Speed 0 keeps the port's baud rate, so what is tested here is the effect of the line
    // settings.
    ASSERT_TRUE(port_setup(PORT, 0, 250, 2000, &GetParam().line));
    std::vector<FakeCall> set = fake_win32_calls(Win32Call::SetCommState);
    ASSERT_EQ(set.size(), 1u);
    const DCB &dcb = set[0].dcb;
    // DTR is enabled under whatever flow control is chosen, so it is checked here once and left
    // out of the rows.
    EXPECT_EQ(dcb.fDtrControl, (DWORD)DTR_CONTROL_ENABLE);
    for (const FormatRow &row : GetParam().set)
        EXPECT_EQ(row.field.get(dcb), row.value) << row.field.name;
    // A field counts as kept unless a row names it. For FlowNone the rows name four of the 18
    // kept_fields (fOutxDsrFlow, fDsrSensitivity, fOutX and fInX), so the other 14 must still
    // equal the start state.
    for (const DcbField &field : kept_fields) {
        bool named = false;
        // Fields are matched by name because each use of DCB_FIELD creates a lambda of its own, so
        // the function pointers cannot tell that two entries read the same member.
        for (const FormatRow &row : GetParam().set)
            named = named || strcmp(row.field.name, field.name) == 0;
        if (!named) {
            EXPECT_EQ(field.get(dcb), field.get(start)) << field.name;
        }
    }
}

// The format expected when none is given. It has no row for fParity, so that flag must stay at the
// 1 of unusual_dcb; format_rows, for a format that was asked for, expects it to be written.
const std::vector<FormatRow> eight_n_one = {{DCB_FIELD(ByteSize), 8},
                                            {DCB_FIELD(Parity), NOPARITY},
                                            {DCB_FIELD(StopBits), ONESTOPBIT}};
// The flow control expected for FLOW_DEFAULT. The DSR and XON/XOFF fields are missing on purpose:
// they then fall under the kept fields and must stay as the port had them.
const std::vector<FormatRow> cts_out_rts_on = {
    {DCB_FIELD(fOutxCtsFlow), 1}, {DCB_FIELD(fRtsControl), RTS_CONTROL_ENABLE}};

// Joins groups of rows into one list, in order. A field named by two groups would have to satisfy
// both values, so groups that are combined must not disagree.
std::vector<FormatRow> rows(std::initializer_list<std::vector<FormatRow>> parts) {
    std::vector<FormatRow> all;
    for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An explicit flow choice settles the whole group: the two DSR fields must go to 0 although
// unusual_dcb starts them at 1, and x is expected for output and input alike.
std::vector<FormatRow> flow_rows(DWORD cts, DWORD rts, DWORD x) {
    return {{DCB_FIELD(fOutxCtsFlow), cts}, {DCB_FIELD(fOutxDsrFlow), 0},
            {DCB_FIELD(fDsrSensitivity), 0}, {DCB_FIELD(fRtsControl), rts},
            {DCB_FIELD(fOutX), x},           {DCB_FIELD(fInX), x}};
}

// Parity checking follows the parity: NOPARITY is 0 and expects fParity 0, while EVENPARITY is 2
// and expects fParity 1.
std::vector<FormatRow> format_rows(DWORD bits, DWORD parity, DWORD stop) {
    return {{DCB_FIELD(ByteSize), bits}, {DCB_FIELD(Parity), parity},
            {DCB_FIELD(StopBits), stop}, {DCB_FIELD(fParity), parity != 0}};
}

// The settings are data bits, parity letter, stop bits and flow, with 0 for a format value not
// given. Two stop bits depend on the data bits: 6 bits expect TWOSTOPBITS but 5 bits expect
// ONE5STOPBITS, since Win32 does not accept 5 data bits with 2 stop bits.
INSTANTIATE_TEST_SUITE_P(
    Lines, Win32LineChoice,
    ::testing::Values(
        LineCase{"NoneGiven", {0, 0, 0, FLOW_DEFAULT},
                 rows({eight_n_one, cts_out_rts_on})},
        LineCase{"FlowNone", {0, 0, 0, FLOW_NONE},
                 rows({eight_n_one, flow_rows(0, RTS_CONTROL_ENABLE, 0)})},
        LineCase{"FlowRtsCts", {0, 0, 0, FLOW_RTSCTS},
                 rows({eight_n_one, flow_rows(1, RTS_CONTROL_HANDSHAKE, 0)})},
        LineCase{"FlowXonXoff", {0, 0, 0, FLOW_XONXOFF},
                 rows({eight_n_one, flow_rows(0, RTS_CONTROL_ENABLE, 1),
                       {{DCB_FIELD(XonChar), 0x11},
                        {DCB_FIELD(XoffChar), 0x13},
                        {DCB_FIELD(XonLim), 512},
                        {DCB_FIELD(XoffLim), 512}}})},
        LineCase{"SevenEvenOne", {7, 'E', 1, FLOW_DEFAULT},
                 rows({format_rows(7, EVENPARITY, ONESTOPBIT), cts_out_rts_on})},
        LineCase{"EightNoneOneClearsParityChecks", {8, 'N', 1, FLOW_NONE},
                 rows({format_rows(8, NOPARITY, ONESTOPBIT),
                       flow_rows(0, RTS_CONTROL_ENABLE, 0)})},
        LineCase{"SixOddTwo", {6, 'O', 2, FLOW_DEFAULT},
                 rows({format_rows(6, ODDPARITY, TWOSTOPBITS), cts_out_rts_on})},
        LineCase{"FiveMarkTwoIsOneAndAHalf", {5, 'M', 2, FLOW_DEFAULT},
                 rows({format_rows(5, MARKPARITY, ONE5STOPBITS),
                       cts_out_rts_on})},
        LineCase{"EightSpaceOne", {8, 'S', 1, FLOW_RTSCTS},
                 rows({format_rows(8, SPACEPARITY, ONESTOPBIT),
                       flow_rows(1, RTS_CONTROL_HANDSHAKE, 0)})}),
    [](const ::testing::TestParamInfo<LineCase> &info) {
        // The name becomes part of the test's name, so a new case needs one that is unique and
        // made of letters and digits only.
        return std::string(info.param.name);
    });

// The expected values stand in the order of COMMTIMEOUTS: read interval, read multiplier, read
// constant, write multiplier, write constant.
struct TimeoutCase {
    Millis rx, tx;
    COMMTIMEOUTS expected;
};

class Win32Timeouts : public Win32Port,
                      public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(Win32Timeouts, ReplacesAllFiveFields) {
    // No case expects a 7, so a field that set-up fails to overwrite shows up in the comparison.
    fake_win32.port_timeouts = {7, 7, 7, 7, 7};
    ASSERT_TRUE(port_setup(PORT, 0, GetParam().rx, GetParam().tx));
    std::vector<FakeCall> set = fake_win32_calls(Win32Call::SetCommTimeouts);
    ASSERT_EQ(set.size(), 1u);
    const COMMTIMEOUTS &got = set[0].timeouts;
    const COMMTIMEOUTS &want = GetParam().expected;
    EXPECT_EQ(got.ReadIntervalTimeout, want.ReadIntervalTimeout);
    EXPECT_EQ(got.ReadTotalTimeoutMultiplier, want.ReadTotalTimeoutMultiplier);
    EXPECT_EQ(got.ReadTotalTimeoutConstant, want.ReadTotalTimeoutConstant);
    EXPECT_EQ(got.WriteTotalTimeoutMultiplier, want.WriteTotalTimeoutMultiplier);
    EXPECT_EQ(got.WriteTotalTimeoutConstant, want.WriteTotalTimeoutConstant);
}

void PrintTo(const TimeoutCase &c, std::ostream *os) {
    *os << "rx " << c.rx << " tx " << c.tx;
}

// Win32 allows a transfer its multiplier times the bytes asked for, plus its constant. With 2000
// in both write fields a 6-byte write may take 2000 * 6 + 2000 = 14000 ms, while with rx 250 a
// read's total stays at 0 * n + 250 = 250 ms for whatever length. The last case shows that the
// largest value is passed on unclipped.
INSTANTIATE_TEST_SUITE_P(
    Values, Win32Timeouts,
    ::testing::Values(TimeoutCase{250, 2000, {250, 0, 250, 2000, 2000}},
                      // 0 in a direction: all its fields 0, no time-out.
                      TimeoutCase{0, 2000, {0, 0, 0, 2000, 2000}},
                      TimeoutCase{250, 0, {250, 0, 250, 0, 0}},
                      TimeoutCase{0, 0, {0, 0, 0, 0, 0}},
                      TimeoutCase{1, 0xFFFFFFFFu,
                                  {1, 0, 1, 0xFFFFFFFFu, 0xFFFFFFFFu}}));

using Calls = std::vector<Win32Call>;

// Reads that hand over what has come at once wait up to rx for one byte
// (rx 0: for ever); the write fields stay as set-up left them.
TEST_F(Win32Port, PromptReadsWaitUpToRxForOneByte) {
    // The three values are an ordinary wait, the one without end, and the largest DWORD, which
    // must reach the constant field unchanged.
    for (Millis rx : {5000u, 0u, 0xFFFFFFFFu}) {
        // The test counts on exactly two SetCommTimeouts calls per pass, so those of the pass
        // before have to go.
        fake_win32_reset();
        ASSERT_TRUE(port_setup(PORT, 0, 250, 2000));
        ASSERT_TRUE(port_read_promptly(PORT, rx));
        std::vector<FakeCall> set = fake_win32_calls(Win32Call::SetCommTimeouts);
        ASSERT_EQ(set.size(), 2u);
        // Entry 0 is set-up's own call and entry 1 the one made by port_read_promptly. The
        // interval must drop from set-up's 250 to 0, and the write fields must come through with
        // the 2000 that set-up gave them.
        const COMMTIMEOUTS &got = set[1].timeouts;
        EXPECT_EQ(got.ReadIntervalTimeout, 0u) << rx;
        EXPECT_EQ(got.ReadTotalTimeoutMultiplier, 0u) << rx;
        EXPECT_EQ(got.ReadTotalTimeoutConstant, rx);
        EXPECT_EQ(got.WriteTotalTimeoutMultiplier, 2000u) << rx;
        EXPECT_EQ(got.WriteTotalTimeoutConstant, 2000u) << rx;
    }
    // The layer keeps reading promptly until the next set-up, and the fixture resets only the fake
    // through its own function. Without this line a later test of plain reads could start in the
    // wrong mode.
    ASSERT_TRUE(port_setup(PORT, 0, 250, 2000));  // plain reads again
}

// After port_read_promptly: one byte, then as many as the input queue
// holds, never more than the room; what a failure cuts short is delivered
// before the failure is.
struct PromptRead {
    const char *name;
    // Results for successive ReadFile calls, as text and error code, with 0 for success.
    std::vector<FakeRead> reads;
    // The byte counts that ClearCommError reports as waiting in the input queue, used one after
    // the other.
    std::vector<DWORD> queued;
    DWORD queue_failure;           // ClearCommError fails with it, if not 0
    // Passed in through count; the first single byte and the rest must fit in it together.
    uint32_t room;
    int succeeds;
    std::string delivered;
    std::vector<DWORD> asked;      // each ReadFile's count
    DWORD failure_after;           // the next read fails with it, if not 0
};

// Traces for the less obvious cases. MoreThanTheRoom: one byte is read, 5000 are reported waiting,
// but room 16 leaves 15, so the second ReadFile asks for 15. OneByteAlone: the queue reports 0, so
// there is no second read. QueueUnknown: ClearCommError fails, yet the byte already read is
// delivered as a success and "K" is not asked for.
TEST_F(Win32Port, PromptReadTakesOneByteThenWhatWaits) {
    const std::string many(40, 'B');
    const PromptRead cases[] = {
        {"Quiet", {}, {}, 0, 4095, 1, "", {1}, 0},
        {"OneByteAlone", {{"O", 0}}, {0}, 0, 4095, 1, "O", {1}, 0},
        {"TheRestWaits", {{"O", 0}, {"K\r\n", 0}}, {3}, 0, 4095, 1, "OK\r\n",
         {1, 3}, 0},
        {"MoreThanTheRoom", {{"A", 0}, {many, 0}}, {5000}, 0, 16, 1,
         "A" + many.substr(0, 15), {1, 15}, 0},
        {"QueueUnknown", {{"O", 0}, {"K", 0}}, {}, ERROR_INVALID_HANDLE, 4095,
         1, "O", {1}, 0},
        {"FirstReadFails", {{"", ERROR_GEN_FAILURE}}, {}, 0, 4095, 0, "", {1},
         0},
        {"RestFails", {{"O", 0}, {"", ERROR_GEN_FAILURE}}, {3}, 0, 4095, 1, "O",
         {1, 3}, ERROR_GEN_FAILURE},
    };
    for (const PromptRead &c : cases) {
        SCOPED_TRACE(c.name);
        fake_win32_reset();
        ASSERT_TRUE(port_setup(PORT, 0, 250, 2000));
        ASSERT_TRUE(port_read_promptly(PORT, 250));
        fake_win32.reads.assign(c.reads.begin(), c.reads.end());
        fake_win32.queued.assign(c.queued.begin(), c.queued.end());
        if (c.queue_failure != 0)
            fake_win32.failures[Win32Call::ClearCommError] = c.queue_failure;
        // Drops the calls made by set-up and by the switch to prompt reads, so that what follows
        // concerns the read alone.
        fake_win32.calls.clear();
        char buffer[4096];
        // count carries the room in and the number of bytes delivered out, which is why it is set
        // again before the second read below.
        uint32_t count = c.room;
        // Compared as a number and not as a truth value, so a successful read has to return
        // exactly 1.
        EXPECT_EQ(port_read_chunk(PORT, buffer, &count), c.succeeds);
        EXPECT_EQ(std::string(buffer, count), c.delivered);
        std::vector<DWORD> asked;
        for (const FakeCall &read : fake_win32_calls(Win32Call::ReadFile))
            asked.push_back(read.bytes_asked);
        EXPECT_EQ(asked, c.asked);
        // Only FirstReadFails gets here: nothing had been read that could be delivered, so the
        // failure is reported at once.
        if (!c.succeeds) {
            EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_GEN_FAILURE);
        }
        if (c.failure_after == 0) continue;
        // In RestFails the first call delivered "O" and held back the error. The second call must
        // report that error with no bytes and without a ReadFile, so it has to come from what the
        // layer remembered; clearing the calls makes the last check below speak of this call only.
        fake_win32.calls.clear();
        count = c.room;
        EXPECT_FALSE(port_read_chunk(PORT, buffer, &count));
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(fake_win32.last_error, c.failure_after);
        EXPECT_TRUE(fake_win32_calls(Win32Call::ReadFile).empty());
    }
    ASSERT_TRUE(port_setup(PORT, 0, 250, 2000));  // plain reads again
}

TEST_F(Win32Port, PromptReadsFailWithTheSystemsCode) {
    for (Win32Call failing : {Win32Call::GetCommTimeouts, Win32Call::SetCommTimeouts}) {
        fake_win32_reset();
        fake_win32.failures[failing] = ERROR_INVALID_HANDLE;
        EXPECT_FALSE(port_read_promptly(PORT, 250)) << win32_call_name(failing);
        EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_INVALID_HANDLE);
        // The fake records a failing call too. If the old time-outs cannot be read, none may be
        // written, as the write fields to preserve are unknown; hence 0 calls in that case and 1
        // in the other.
        EXPECT_EQ(fake_win32_calls(Win32Call::SetCommTimeouts).size(),
                  failing == Win32Call::SetCommTimeouts ? 1u : 0u);
    }
}

// The calls made include the one that fails, as the last of the list.
struct SetupFailure {
    Win32Call failing;
    Calls made;
};

class Win32SetupFailure : public Win32Port,
                          public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(Win32SetupFailure, StopsAtTheFirstFailingCallWithItsCode) {
    fake_win32.failures[GetParam().failing] = ERROR_GEN_FAILURE;
    EXPECT_FALSE(port_setup(PORT, 57600, 250, 2000));
    // Compares the whole sequence, so an extra call after the failure is caught as well as a
    // missing one before it.
    EXPECT_EQ(fake_win32_sequence(), GetParam().made);
    EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_GEN_FAILURE);
}

// Through port_open: the port is closed again, and the report still finds
// the set-up's code although the close fails with one of its own.
TEST_P(Win32SetupFailure, OpenClosesThePortAndKeepsTheSetUpsCode) {
    fake_win32.open_handle = PORT;
    fake_win32.failures[GetParam().failing] = ERROR_GEN_FAILURE;
    // Gives the close an error of its own. If the layer did not save the set-up's code across
    // CloseHandle, the last check would find ERROR_INVALID_HANDLE.
    fake_win32.failures[Win32Call::CloseHandle] = ERROR_INVALID_HANDLE;
    EXPECT_EQ(port_open(3, 57600, 250, 2000), (PortHandle)0);
    // With SetCommState failing, for example, the list becomes CreateFileA, GetCommState,
    // SetCommState, CloseHandle. The clean-up adds no PurgeComm before the close, unlike
    // port_close.
    Calls expected = {Win32Call::CreateFileA};
    expected.insert(expected.end(), GetParam().made.begin(),
                    GetParam().made.end());
    expected.push_back(Win32Call::CloseHandle);
    EXPECT_EQ(fake_win32_sequence(), expected);
    EXPECT_EQ(fake_win32_calls(Win32Call::CloseHandle)[0].handle, PORT);
    EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_GEN_FAILURE);
}

void PrintTo(const SetupFailure &c, std::ostream *os) {
    *os << win32_call_name(c.failing) << " failing";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Win32SetupFailure,
    ::testing::Values(
        SetupFailure{Win32Call::GetCommState, {Win32Call::GetCommState}},
        SetupFailure{Win32Call::SetCommState,
                     {Win32Call::GetCommState, Win32Call::SetCommState}},
        SetupFailure{Win32Call::PurgeComm,
                     {Win32Call::GetCommState, Win32Call::SetCommState,
                      Win32Call::PurgeComm}},
        SetupFailure{Win32Call::SetCommTimeouts,
                     {Win32Call::GetCommState, Win32Call::SetCommState,
                      Win32Call::PurgeComm, Win32Call::SetCommTimeouts}}),
    [](const ::testing::TestParamInfo<SetupFailure> &info) {
        // The failing call's name serves as the test's name, so a call may appear only once among
        // the cases.
        return std::string(win32_call_name(info.param.failing));
    });

TEST_F(Win32Port, SetupPurgesBothDirectionsBeforeTheTimeouts) {
    ASSERT_TRUE(port_setup(PORT, 57600, 250, 2000));
    EXPECT_EQ(fake_win32_sequence(),
              (Calls{Win32Call::GetCommState, Win32Call::SetCommState,
                     Win32Call::PurgeComm, Win32Call::SetCommTimeouts}));
    // The sum of the four Win32 purge flags: PURGE_TXABORT 1, PURGE_RXABORT 2, PURGE_TXCLEAR 4 and
    // PURGE_RXCLEAR 8. Pending transfers are aborted and buffers emptied, in both directions.
    EXPECT_EQ(fake_win32_calls(Win32Call::PurgeComm)[0].flags, 0x000Fu);
}

class Win32OpenName : public Win32Port,
                      public ::testing::WithParamInterface<int> {};

TEST_P(Win32OpenName, OpensComNExclusivelyAndSetsItUp) {
    fake_win32.open_handle = PORT;
    EXPECT_EQ(port_open(GetParam(), 57600, 250, 2000), (PortHandle)PORT);
    std::vector<FakeCall> open = fake_win32_calls(Win32Call::CreateFileA);
    ASSERT_EQ(open.size(), 1u);
    // Opening by number uses the plain name without a device prefix, which Windows resolves only
    // up to COM9.
    EXPECT_EQ(open[0].name, "COM" + std::to_string(GetParam()));
    EXPECT_EQ(open[0].access, GENERIC_READ | GENERIC_WRITE);
    // Win32 requires a share mode of 0 for communications devices, and OPEN_EXISTING with it.
    EXPECT_EQ(open[0].share_mode, 0u) << "no sharing";
    EXPECT_EQ(open[0].disposition, (DWORD)OPEN_EXISTING);
    EXPECT_EQ(open[0].flags, 0u) << "no flags: synchronous";
    EXPECT_FALSE(open[0].security_or_template_given);
    EXPECT_EQ(fake_win32_calls(Win32Call::SetCommState)[0].dcb.BaudRate, 57600u);
    EXPECT_TRUE(fake_win32_calls(Win32Call::CloseHandle).empty());
}

// Range leaves out its end, so this covers COM1 to COM9.
INSTANTIATE_TEST_SUITE_P(Ports, Win32OpenName, ::testing::Range(1, 10));

// The caller gets 0 for a refused open, not the INVALID_HANDLE_VALUE that CreateFileA uses. The
// sequence holds nothing but the open: without a handle there is nothing to set up or close.
TEST_F(Win32Port, OpenRefusedLeavesTheSystemsCode) {
    fake_win32.failures[Win32Call::CreateFileA] = ERROR_ACCESS_DENIED;
    EXPECT_EQ(port_open(1, 57600, 250, 2000), (PortHandle)0);
    EXPECT_EQ(fake_win32_sequence(), (Calls{Win32Call::CreateFileA}));
    EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_ACCESS_DENIED);
}

TEST_F(Win32Port, OpenByNameUsesTheDeviceNameThatReachesPastCom9) {
    struct {
        const char *given;
        const char *opened;
    } cases[] = {
        {"COM12", "\\\\.\\COM12"},
        {"com3", "\\\\.\\com3"},
        {"\\\\.\\CNCA0", "\\\\.\\CNCA0"},
        {"\\\\.\\COM255", "\\\\.\\COM255"},
    };
    for (const auto &c : cases) {
        fake_win32_reset();
        fake_win32.open_handle = PORT;
        EXPECT_EQ(port_open_device(c.given, 9600, 250, 2000), (PortHandle)PORT);
        std::vector<FakeCall> open = fake_win32_calls(Win32Call::CreateFileA);
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0].name, c.opened);
        EXPECT_EQ(open[0].share_mode, 0u) << "no sharing";
        EXPECT_EQ(fake_win32_calls(Win32Call::SetCommState)[0].dcb.BaudRate, 9600u);
    }
}

TEST_F(Win32Port, OpenByNameFailsLikeOpenByNumber) {
    // Fails the last step of set-up, when the port is open and partly configured, so that the
    // close on failure is exercised for this way of opening too.
    fake_win32.failures[Win32Call::SetCommTimeouts] = ERROR_INVALID_PARAMETER;
    EXPECT_EQ(port_open_device("COM12", 57600, 250, 2000), (PortHandle)0);
    EXPECT_EQ(fake_win32_calls(Win32Call::CloseHandle).size(), 1u);
    EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_INVALID_PARAMETER);
}

// No system call is made here that could leave a code, so the layer must set
// ERROR_FILENAME_EXCED_RANGE itself. The name is refused and not shortened, since a shortened one
// could mean another device.
TEST_F(Win32Port, NameTooLongIsRefusedBeforeAnyOpen) {
    std::string name(300, 'C');
    EXPECT_EQ(port_open_device(name.c_str(), 57600, 250, 2000), (PortHandle)0);
    EXPECT_TRUE(fake_win32_calls(Win32Call::CreateFileA).empty());
    EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_FILENAME_EXCED_RANGE);
}

typedef std::vector<std::string> Lines;

// The sink for port_list: its first argument is the Lines passed by the test, and the text is
// copied into it. Returning 1 asks for the next port; ListStopsWhereTheSinkSaysSo shows the effect
// of 0.
int collect(void *lines, const char *line) {
    ((Lines *)lines)->push_back(line);
    return 1;
}

TEST_F(Win32Port, ListGivesThePortsOfTheSerialMap) {
    // Entries are value name, data and type. Three must be passed over without ending the list:
    // the one whose type is not REG_SZ, the empty one, and the one with a value name of 300
    // characters. COM3 stands last to show that the listing goes on after them.
    fake_win32.serial_map = {{"\\Device\\Serial0", "COM1", REG_SZ},
                             {"\\Device\\VCP0", "COM12", REG_SZ},
                             {"\\Device\\Odd", "binary", 3},
                             {"\\Device\\Empty", "", REG_SZ},
                             {std::string(300, 'n'), "COM99", REG_SZ},
                             {"\\Device\\Usb", "COM3", REG_SZ}};
    Lines lines;
    EXPECT_NE(port_list(collect, &lines), 0);
    EXPECT_EQ(lines, (Lines{"COM1", "COM12", "COM3"}));
    std::vector<FakeCall> open = fake_win32_calls(Win32Call::RegOpenKeyExA);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].handle, (HANDLE)HKEY_LOCAL_MACHINE);
    EXPECT_EQ(open[0].sub_key, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
    EXPECT_EQ(open[0].access, (DWORD)KEY_READ);
    // Six entries and one more call that finds the end make 7, so a skipped entry is not asked for
    // a second time.
    EXPECT_EQ(fake_win32_calls(Win32Call::RegEnumValueA).size(), 7u);
    EXPECT_EQ(fake_win32_calls(Win32Call::RegCloseKey).size(), 1u);
}

TEST_F(Win32Port, ListWithoutASerialMapIsEmpty) {
    // A missing key means that there are no serial ports, which is a success with an empty list.
    // Since no key was opened, none may be closed.
    fake_win32.failures[Win32Call::RegOpenKeyExA] = ERROR_FILE_NOT_FOUND;
    Lines lines;
    EXPECT_NE(port_list(collect, &lines), 0);
    EXPECT_EQ(lines, Lines{});
    EXPECT_TRUE(fake_win32_calls(Win32Call::RegCloseKey).empty());
}

// The registry returns its codes; the report finds them where it looks.
TEST_F(Win32Port, ListFailuresLeaveTheRegistrysCode) {
    fake_win32.failures[Win32Call::RegOpenKeyExA] = ERROR_ACCESS_DENIED;
    Lines lines;
    // The same call fails here with a different code: only ERROR_FILE_NOT_FOUND counts as an empty
    // list.
    EXPECT_EQ(port_list(collect, &lines), 0);
    EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_ACCESS_DENIED);

    fake_win32_reset();
    fake_win32.serial_map = {{"\\Device\\Serial0", "COM1", REG_SZ}};
    fake_win32.failures[Win32Call::RegEnumValueA] = ERROR_GEN_FAILURE;
    EXPECT_EQ(port_list(collect, &lines), 0);
    EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_GEN_FAILURE);
    // The key was open when the enumeration failed, so it must be closed on this path too, and
    // without losing the error code checked above.
    EXPECT_EQ(fake_win32_calls(Win32Call::RegCloseKey).size(), 1u);
}

TEST_F(Win32Port, ListStopsWhereTheSinkSaysSo) {
    fake_win32.serial_map = {{"a", "COM1", REG_SZ}, {"b", "COM2", REG_SZ}};
    Lines lines;
    // The sink takes COM1 and returns 0. COM2 must then not be handed over, port_list must return
    // 0 itself, and the key must still be closed.
    EXPECT_EQ(port_list([](void *l, const char *line) {
                  ((Lines *)l)->push_back(line);
                  return 0;
              }, &lines),
              0);
    EXPECT_EQ(lines, Lines{"COM1"});
    EXPECT_EQ(fake_win32_calls(Win32Call::RegCloseKey).size(), 1u);
}

struct WriteCase {
    const char *name;
    const char *text;
    // How many bytes successive WriteFile calls take, and their error code. Once the script has
    // run out, the expected results count on a write taking all it is offered.
    std::vector<FakeWrite> script;
    int result;
    std::vector<std::string> offered;  // what each WriteFile was given
    DWORD last_error;                  // after the call (starts at 99)
};

class Win32Write : public Win32Port,
                   public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Win32Write, ContinuesPartialWritesUntilDoneOrStuck) {
    const WriteCase &c = GetParam();
    fake_win32.writes.assign(c.script.begin(), c.script.end());
    // A marker that the layer has no reason to write: the successful cases expect it back, which
    // shows that success leaves the last error alone.
    fake_win32.last_error = 99;
    EXPECT_EQ(port_write_text(PORT, c.text) != 0, c.result != 0);
    std::vector<std::string> offered;
    for (const FakeCall &call : fake_win32_calls(Win32Call::WriteFile)) {
        offered.push_back(call.offered);
        EXPECT_EQ(call.handle, PORT);
        EXPECT_FALSE(call.overlapped_given) << "no overlapped I/O";
    }
    EXPECT_EQ(offered, c.offered);
    EXPECT_EQ(fake_win32.last_error, c.last_error);
}

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

// In Partial the first write takes 2 of the 6 bytes of "hello\r", so the next one is offered
// "llo\r". In PartialThenFails 4 are taken and "o\r" is left when the error comes. Empty succeeds
// without a WriteFile. Zero bytes taken ends the loop as a failure, since trying again could go on
// for ever.
INSTANTIATE_TEST_SUITE_P(
    Cases, Win32Write,
    ::testing::Values(
        WriteCase{"Whole", "hello\r", {}, 1, {"hello\r"}, 99},
        WriteCase{"Empty", "", {}, 1, {}, 99},
        WriteCase{"Partial", "hello\r", {{2, 0}}, 1, {"hello\r", "llo\r"}, 99},
        WriteCase{"ByteByByte", "abc", {{1, 0}, {1, 0}, {1, 0}}, 1,
                  {"abc", "bc", "c"}, 99},
        // The system ends a write after the transmit time-out with nothing
        // taken and no code: the layer names the time-out itself.
        WriteCase{"NothingTaken", "hello\r", {{0, 0}}, 0, {"hello\r"},
                  ERROR_TIMEOUT},
        WriteCase{"PartialThenNothing", "hello\r", {{3, 0}, {0, 0}}, 0,
                  {"hello\r", "lo\r"}, ERROR_TIMEOUT},
        WriteCase{"Fails", "hello\r", {{0, ERROR_GEN_FAILURE}}, 0,
                  {"hello\r"}, ERROR_GEN_FAILURE},
        WriteCase{"PartialThenFails", "hello\r",
                  {{4, 0}, {0, ERROR_GEN_FAILURE}}, 0, {"hello\r", "o\r"},
                  ERROR_GEN_FAILURE}),
    [](const ::testing::TestParamInfo<WriteCase> &info) {
        return std::string(info.param.name);
    });

// In the plain mode the whole room is asked for in a single ReadFile, where a prompt read would
// first ask for one byte. The test therefore depends on no earlier test leaving prompt reads
// switched on.
TEST_F(Win32Port, ReadIsOneReadFileDeliveringWhatCame) {
    fake_win32.reads.push_back({"OK\r\n", 0});
    char buffer[4096];
    uint32_t count = 4095;
    ASSERT_TRUE(port_read_chunk(PORT, buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "OK\r\n");
    std::vector<FakeCall> reads = fake_win32_calls(Win32Call::ReadFile);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].bytes_asked, 4095u);
    EXPECT_EQ(reads[0].handle, PORT);
    EXPECT_FALSE(reads[0].overlapped_given);
}

// No read is scripted, so the fake reports success with no bytes, as Win32 does when a read times
// out. The layer passes this on as success with count 0, and callers have to tell it from a
// failure by the result.
TEST_F(Win32Port, QuietReadDeliversNothingAndSucceeds) {
    char buffer[16];
    uint32_t count = sizeof buffer;
    ASSERT_TRUE(port_read_chunk(PORT, buffer, &count));
    EXPECT_EQ(count, 0u);
}

TEST_F(Win32Port, FailingReadLeavesTheSystemsCode) {
    fake_win32.reads.push_back({"", ERROR_GEN_FAILURE});
    char buffer[16];
    uint32_t count = sizeof buffer;
    EXPECT_FALSE(port_read_chunk(PORT, buffer, &count));
    // count went in as 16, so the layer must set it to 0 on failure; a caller that used it
    // unchanged would take unread buffer contents for data.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_GEN_FAILURE);
    EXPECT_EQ(fake_win32_calls(Win32Call::ReadFile).size(), 1u);
}

TEST_F(Win32Port, DtrSwitchesByEscapeFunction) {
    // The 7 shows that any value other than 0 means on, not just 1.
    const struct {
        int on;
        DWORD function;
    } cases[] = {{1, SETDTR}, {0, CLRDTR}, {7, SETDTR}};
    for (const auto &c : cases) {
        fake_win32.calls.clear();
        EXPECT_TRUE(port_set_dtr(PORT, c.on));
        std::vector<FakeCall> escapes =
            fake_win32_calls(Win32Call::EscapeCommFunction);
        ASSERT_EQ(escapes.size(), 1u);
        EXPECT_EQ(escapes[0].escape_function, c.function) << "on=" << c.on;
        EXPECT_EQ(escapes[0].handle, PORT);
    }
}

TEST_F(Win32Port, DtrUnsupportedLeavesTheSystemsCode) {
    fake_win32.failures[Win32Call::EscapeCommFunction] = ERROR_NOT_SUPPORTED;
    EXPECT_FALSE(port_set_dtr(PORT, 1));
    EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_NOT_SUPPORTED);
}

// Set up as a run's port is, RTS is the program's: EscapeCommFunction
// switches it.
TEST_F(Win32Port, RtsSwitchesByEscapeFunction) {
    // Whether RTS may be switched is decided by the last set-up, so the test makes one and does
    // not rely on what an earlier test left.
    ASSERT_TRUE(port_setup(PORT, 0, 250, 2000));
    const struct {
        int on;
        DWORD function;
    } cases[] = {{1, SETRTS}, {0, CLRRTS}, {7, SETRTS}};
    for (const auto &c : cases) {
        fake_win32.calls.clear();
        EXPECT_TRUE(port_set_rts(PORT, c.on));
        std::vector<FakeCall> escapes =
            fake_win32_calls(Win32Call::EscapeCommFunction);
        ASSERT_EQ(escapes.size(), 1u);
        EXPECT_EQ(escapes[0].escape_function, c.function) << "on=" << c.on;
        EXPECT_EQ(escapes[0].handle, PORT);
    }
    fake_win32.failures[Win32Call::EscapeCommFunction] = ERROR_NOT_SUPPORTED;
    EXPECT_FALSE(port_set_rts(PORT, 1));
    EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_NOT_SUPPORTED);
}

// RTS belongs to the handshake where the DCB that set-up wrote says so:
// with flow:rtscts (RTS_CONTROL_HANDSHAKE) a change is refused with the
// layer's own code and no call; otherwise, a port that had the handshake
// before set-up included, EscapeCommFunction switches it.
TEST_F(Win32Port, RtsIsRefusedOnlyWhereSetUpGaveItToTheHandshake) {
    const struct {
        FlowControl flow;
        bool refused;
    } cases[] = {{FLOW_DEFAULT, false},
                 {FLOW_NONE, false},
                 {FLOW_RTSCTS, true},
                 {FLOW_XONXOFF, false}};
    for (const auto &c : cases) {
        fake_win32_reset();
        fake_win32.port_dcb = unusual_dcb();
        // The port starts out with the handshake in each case. FLOW_DEFAULT must still allow the
        // change, because set-up overwrites the field with RTS_CONTROL_ENABLE; what counts is the
        // state written, not the state found.
        fake_win32.port_dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        LineSettings line = {0, 0, 0, c.flow};
        ASSERT_TRUE(port_setup(PORT, 0, 250, 2000, &line));
        fake_win32.calls.clear();
        // Starts from 0 so that the code found after a refusal is known to come from that refusal.
        fake_win32.last_error = 0;
        EXPECT_EQ(port_set_rts(PORT, 1) != 0, !c.refused) << "flow " << c.flow;
        EXPECT_EQ(fake_win32_calls(Win32Call::EscapeCommFunction).size(),
                  c.refused ? 0u : 1u)
            << "flow " << c.flow;
        if (!c.refused) continue;
        EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_RTS_UNDER_FLOW_CONTROL);
        // The refusal uses a code of the layer's own, so its text comes from port_own_reason and
        // not from the system's messages.
        EXPECT_STREQ(port_own_reason(fake_win32.last_error),
                     "RTS is under flow control");
    }
    // The next set-up decides anew.
    LineSettings none = {0, 0, 0, FLOW_NONE};
    // Goes from a port with other settings to FLOW_NONE and switches RTS off, which also leaves
    // RTS with the program for the tests that follow.
    ASSERT_TRUE(port_setup(PORT, 0, 250, 2000, &none));
    EXPECT_TRUE(port_set_rts(PORT, 0));
}

// The text before a BREAK must have gone out first, and the line is held
// for the BREAK's time.
TEST_F(Win32Port, BreakWaitsForTheTextThenHoldsTheLine) {
    EXPECT_TRUE(port_send_break(PORT));
    // ClearCommError comes first because the drain looks for a flow-control hold before it
    // flushes. The Sleep between SetCommBreak and ClearCommBreak is what gives the BREAK its
    // length.
    EXPECT_EQ(fake_win32_sequence(),
              (Calls{Win32Call::ClearCommError, Win32Call::FlushFileBuffers,
                     Win32Call::SetCommBreak, Win32Call::Sleep,
                     Win32Call::ClearCommBreak}));
    EXPECT_EQ(fake_win32_calls(Win32Call::Sleep)[0].ms, (DWORD)PORT_BREAK_MS);
    for (Win32Call call : {Win32Call::ClearCommError,
                           Win32Call::FlushFileBuffers, Win32Call::SetCommBreak,
                           Win32Call::ClearCommBreak})
        EXPECT_EQ(fake_win32_calls(call)[0].handle, PORT) << win32_call_name(call);
}

// A failure in the drain must leave the line untouched, and a failed SetCommBreak must skip the
// Sleep, as there is no BREAK to time. Sleep has no case because it returns no result.
TEST_F(Win32Port, BreakStopsAtTheFirstFailingCallWithItsCode) {
    const struct {
        Win32Call failing;
        Calls made;
    } cases[] = {
        {Win32Call::ClearCommError, {Win32Call::ClearCommError}},
        {Win32Call::FlushFileBuffers,
         {Win32Call::ClearCommError, Win32Call::FlushFileBuffers}},
        {Win32Call::SetCommBreak,
         {Win32Call::ClearCommError, Win32Call::FlushFileBuffers,
          Win32Call::SetCommBreak}},
        {Win32Call::ClearCommBreak,
         {Win32Call::ClearCommError, Win32Call::FlushFileBuffers,
          Win32Call::SetCommBreak, Win32Call::Sleep,
          Win32Call::ClearCommBreak}},
    };
    for (const auto &c : cases) {
        fake_win32_reset();
        fake_win32.failures[c.failing] = ERROR_GEN_FAILURE;
        EXPECT_FALSE(port_send_break(PORT)) << win32_call_name(c.failing);
        EXPECT_EQ(fake_win32_sequence(), c.made) << win32_call_name(c.failing);
        EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_GEN_FAILURE);
    }
}

TEST_F(Win32Port, CloseAndPurgeTreatNoHandleAsNothingToDo) {
    // Both values for "no handle" are covered: the 0 that port_open returns on failure and the
    // INVALID_HANDLE_VALUE of Win32. Neither may lead to a system call.
    port_close((PortHandle)0);
    port_close(INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fake_win32.calls.empty());

    port_close(PORT);
    // The purge has to come before the close, while the handle is still valid.
    EXPECT_EQ(fake_win32_sequence(),
              (Calls{Win32Call::PurgeComm, Win32Call::CloseHandle}));
    EXPECT_EQ(fake_win32_calls(Win32Call::PurgeComm)[0].flags, 0x000Fu);
    EXPECT_EQ(fake_win32_calls(Win32Call::CloseHandle)[0].handle, PORT);
}

// A write may be done while the driver still holds its text, which the
// close's purge would drop: the drain before the close lets it out.
TEST_F(Win32Port, DrainLetsTheTextOutBeforeTheClosePurges) {
    ASSERT_TRUE(port_write_text(PORT, "AT\r"));
    EXPECT_TRUE(port_drain(PORT));
    port_close(PORT);
    EXPECT_EQ(fake_win32_sequence(),
              (Calls{Win32Call::WriteFile, Win32Call::ClearCommError,
                     Win32Call::FlushFileBuffers, Win32Call::PurgeComm,
                     Win32Call::CloseHandle}));
    EXPECT_EQ(fake_win32_calls(Win32Call::FlushFileBuffers)[0].handle, PORT);
}

TEST_F(Win32Port, DrainThatFailsKeepsTheSystemsCode) {
    for (Win32Call failing :
         {Win32Call::ClearCommError, Win32Call::FlushFileBuffers}) {
        // Resetting also removes the failure set in the previous pass; otherwise the second pass
        // would still stop at ClearCommError and not reach the flush.
        fake_win32_reset();
        fake_win32.failures[failing] = ERROR_GEN_FAILURE;
        EXPECT_FALSE(port_drain(PORT)) << win32_call_name(failing);
        EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_GEN_FAILURE);
    }
}

// FlushFileBuffers obeys flow control and no time-out, and the queue it
// waits for cannot be seen: every drain (the close's and a BREAK's) waits
// out a hold within the transmit time-out and flushes only a line that
// moves; a hold that lasts fails with ERROR_TIMEOUT, nothing flushed and
// no BREAK begun.
TEST_F(Win32Port, DrainsWaitOutAHoldWithinTheTransmitTimeOut) {
    // The edge lies at the transmit time-out: a hold of 495 ms within 500 is waited out, one of
    // 501 ms is not. A tx of 0 sets no limit, so even 60000 ms are waited out.
    const struct {
        const char *what;
        DWORD hold;
        DWORD hold_ms;
        Millis tx;
        bool drained;
    } cases[] = {
        {"CTS off briefly", FAKE_HOLD_CTS, 300, 500, true},
        {"DSR off briefly", FAKE_HOLD_DSR, 40, 500, true},
        {"XOFF, then XON", FAKE_HOLD_XOFF, 495, 500, true},
        {"CTS off for good", FAKE_HOLD_CTS, FAKE_HOLD_FOR_EVER, 500, false},
        {"DCD off just past the time-out", FAKE_HOLD_RLSD, 501, 500, false},
        {"a time-out not a step's multiple", FAKE_HOLD_CTS | FAKE_HOLD_XOFF,
         FAKE_HOLD_FOR_EVER, 25, false},
        {"no time-out: as long as it lasts", FAKE_HOLD_CTS, 60000, 0, true},
    };
    LineSettings line = {0, 0, 0, FLOW_RTSCTS};
    for (const auto &c : cases) {
        // port_drain and port_send_break have the same signature, so both go through the same
        // cases and must treat a hold alike.
        for (int (*drain)(PortHandle) : {port_drain, port_send_break}) {
            const char *which = drain == port_drain ? "drain" : "BREAK";
            fake_win32_reset();
            // The drain takes nothing but the handle, so the transmit time-out it obeys is the one
            // given to this set-up.
            ASSERT_TRUE(port_setup(PORT, 0, 250, c.tx, &line));
            fake_win32.hold = c.hold;
            fake_win32.hold_ms = c.hold_ms;
            EXPECT_EQ(drain(PORT) != 0, c.drained) << c.what << ", " << which;
            EXPECT_FALSE(fake_win32.flush_held) << c.what << ", " << which;
            size_t flushes = fake_win32_calls(Win32Call::FlushFileBuffers).size();
            size_t breaks = fake_win32_calls(Win32Call::SetCommBreak).size();
            EXPECT_EQ(flushes, c.drained ? 1u : 0u) << c.what << ", " << which;
            // Checked for port_send_break only, since a plain drain begins no BREAK in the first
            // place.
            if (drain == port_send_break) {
                EXPECT_EQ(breaks, c.drained ? 1u : 0u) << c.what;
            }
            if (c.drained) continue;
            EXPECT_EQ(fake_win32.last_error, (DWORD)ERROR_TIMEOUT) << c.what;
            // The wait must add up to the time-out exactly. With tx 25, which is no multiple of
            // the polling step, the last sleep has to be shortened to what remains. For a BREAK
            // this also shows that its own holding time was not slept.
            EXPECT_EQ(fake_win32.slept_ms, c.tx) << c.what << ", " << which;
        }
    }
}

TEST_F(Win32Port, CloseStillClosesWhenThePurgeFails) {
    // A purge may fail on a device that has gone away, but the handle must still be closed or it
    // would leak.
    fake_win32.failures[Win32Call::PurgeComm] = ERROR_GEN_FAILURE;
    port_close(PORT);
    EXPECT_EQ(fake_win32_calls(Win32Call::CloseHandle).size(), 1u);
}

TEST_F(Win32Port, PurgeReportsPurgeCommsResult) {
    EXPECT_TRUE(port_purge(PORT));
    fake_win32.failures[Win32Call::PurgeComm] = ERROR_GEN_FAILURE;
    EXPECT_FALSE(port_purge(PORT));
}

TEST_F(Win32Port, PauseSleeps) {
    port_pause(50);
    std::vector<FakeCall> sleeps = fake_win32_calls(Win32Call::Sleep);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0].ms, 50u);
}

// An inherited handle: saved, set up for the run, given back.
struct SaveCase {
    const char *name;
    bool state_readable;
    bool timeouts_readable;
};

class Win32SaveRestore : public Win32Port,
                         public ::testing::WithParamInterface<SaveCase> {};

TEST_P(Win32SaveRestore, WritesBackWhatWasRead) {
    const SaveCase &c = GetParam();
    DCB own = unusual_dcb();
    // Five different values, so that two fields swapped on the way back are noticed as well as one
    // that is lost.
    COMMTIMEOUTS own_timeouts = {11, 22, 33, 44, 55};
    fake_win32.port_dcb = own;
    fake_win32.port_timeouts = own_timeouts;
    if (!c.state_readable)
        fake_win32.failures[Win32Call::GetCommState] = ERROR_INVALID_HANDLE;
    if (!c.timeouts_readable)
        fake_win32.failures[Win32Call::GetCommTimeouts] = ERROR_INVALID_HANDLE;

    port_save_state(PORT);
    // Stands for the run's set-up: the port now has other settings.
    DCB changed = own;
    changed.BaudRate = 115200;
    changed.ByteSize = 8;
    fake_win32.port_dcb = changed;
    fake_win32.port_timeouts = {250, 0, 250, 2000, 2000};
    fake_win32.calls.clear();
    // The read failures are lifted before the restore. A half that could not be read must
    // therefore be skipped because the layer remembers it, not because a call fails again.
    fake_win32.failures.clear();

    port_restore_state(PORT);
    std::vector<FakeCall> states = fake_win32_calls(Win32Call::SetCommState);
    std::vector<FakeCall> timeouts = fake_win32_calls(Win32Call::SetCommTimeouts);
    // A half that was not read must not be written, as the port would receive settings that it
    // never had.
    ASSERT_EQ(states.size(), c.state_readable ? 1u : 0u);
    ASSERT_EQ(timeouts.size(), c.timeouts_readable ? 1u : 0u);
    if (c.state_readable) {
        // Compares the whole structure, so a changed member is caught even if no table in this
        // test names it.
        EXPECT_EQ(memcmp(&states[0].dcb, &own, sizeof own), 0);
    }
    if (c.timeouts_readable) {
        EXPECT_EQ(memcmp(&timeouts[0].timeouts, &own_timeouts,
                         sizeof own_timeouts),
                  0);
    }
    EXPECT_TRUE(fake_win32_calls(Win32Call::CloseHandle).empty())
        << "an inherited handle stays open";
}

void PrintTo(const SaveCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, Win32SaveRestore,
                         ::testing::Values(SaveCase{"Both", true, true},
                                           SaveCase{"StateUnreadable", false, true},
                                           SaveCase{"TimeoutsUnreadable", true, false},
                                           SaveCase{"NothingReadable", false, false}),
                         [](const ::testing::TestParamInfo<SaveCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(Win32Port, RestoreIgnoresFailures) {
    port_save_state(PORT);
    // Fails the first of the two writes; the time-outs must still be written, since giving back
    // half of the settings is better than none.
    fake_win32.failures[Win32Call::SetCommState] = ERROR_GEN_FAILURE;
    port_restore_state(PORT);
    EXPECT_EQ(fake_win32_calls(Win32Call::SetCommTimeouts).size(), 1u)
        << "a failed state write does not stop the time-outs'";
}

}  // namespace
