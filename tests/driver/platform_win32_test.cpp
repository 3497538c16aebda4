// The Windows build's error report against the scripted Win32: the
// system's text for the last-error code, in the console's character set.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "fake_win32.h"
#include "platform.h"
#include "port_win32.h"
#include "report.h"

namespace {

// What report_error writes on the standard error stream.
std::string reported(const char *message) {
    // Text still buffered from before must go to the real stream, not into the capture.
    fflush(stderr);
    // The spare descriptor keeps the real standard error reachable while 2 points at the file.
    // Working on the descriptor catches the output whichever way it is written.
    int kept = dup(2);
    FILE *capture = tmpfile();
    dup2(fileno(capture), 2);
    report_error(message);
    // This flush has to come before descriptor 2 is put back, or buffered text of the report would
    // miss the file.
    fflush(stderr);
    dup2(kept, 2);
    close(kept);
    std::string text;
    // Descriptor 2 was a duplicate of the capture's own and shared its file position, which now
    // stands after the report.
    rewind(capture);
    // c is an int so that a byte 0xFF is not taken for EOF.
    for (int c; (c = fgetc(capture)) != EOF;) text += (char)c;
    fclose(capture);
    return text;
}

struct ReportCase {
    const char *name;
    DWORD code;
    std::string system_text;  // "" for no entry in the message table
    std::string expected;
};

class Win32Report : public ::testing::TestWithParam<ReportCase> {
protected:
    // The scripted Win32 is one global object, so messages and calls of an earlier test would
    // otherwise still be there.
    void SetUp() override { fake_win32_reset(); }
};

// Two bytes more than the 128 that the report offers for the text, so the lookup cannot deliver it
// and the number is printed instead.
const std::string too_long(130, 'x');

TEST_P(Win32Report, PrintsTheSystemsTextOrTheCode) {
    const ReportCase &c = GetParam();
    // An empty text adds no entry at all, which makes the lookup fail instead of succeeding with
    // nothing.
    if (!c.system_text.empty()) fake_win32.messages[c.code] = c.system_text;
    fake_win32.last_error = c.code;
    EXPECT_EQ(reported("Error opening com"), c.expected);

    // One lookup is made even where the text is too long: the report does not try again with more
    // room.
    std::vector<FakeCall> lookups = fake_win32_calls(Win32Call::FormatMessageA);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].flags, 0x1000u) << "FORMAT_MESSAGE_FROM_SYSTEM alone";
    EXPECT_EQ(lookups[0].message_id, c.code);
    EXPECT_EQ(lookups[0].language_id, 0x0400u) << "LANG_USER_DEFAULT";
    // The size is that of a buffer the report supplies itself, since the flags do not ask the
    // system to allocate one.
    EXPECT_EQ(lookups[0].size, 128u);
    EXPECT_FALSE(lookups[0].source_or_arguments_given) << "no source, no arguments";
}

// GoogleTest finds this by the argument's type and shows the case's name; without it a failure
// would print the struct as raw bytes.
void PrintTo(const ReportCase &c, std::ostream *os) { *os << c.name; }

// In the OEM row the ANSI bytes FC and E9 must come out as 81 and 82. Its literals are split after
// the hex escapes because a letter such as the c of "chou" would be read as another hex digit. The
// rows without usable text show the code in decimal, and 0 is treated like the rest.
INSTANTIATE_TEST_SUITE_P(
    Cases, Win32Report,
    ::testing::Values(
        // The system's line end goes: a report is one line.
        ReportCase{"SystemText", ERROR_FILE_NOT_FOUND,
                   "The system cannot find the file specified.\r\n",
                   "Error opening com: The system cannot find the file "
                   "specified.\n"},
        ReportCase{"TrailingBlanks", ERROR_INVALID_HANDLE,
                   "The handle is invalid. \t \r\n",
                   "Error opening com: The handle is invalid.\n"},
        ReportCase{"TextWithoutLineEnd", ERROR_ACCESS_DENIED,
                   "Access is denied.", "Error opening com: Access is denied.\n"},
        ReportCase{"ConvertedToOem", ERROR_GEN_FAILURE,
                   "Ger\xFC" "t \xE9" "chou\xE9.\r\n",
                   "Error opening com: Ger\x81" "t \x82" "chou\x82.\n"},
        ReportCase{"NoText", ERROR_TIMEOUT, "",
                   "Error opening com: system error 1460\n"},
        ReportCase{"NoTextForZero", 0, "", "Error opening com: system error 0\n"},
        ReportCase{"TextTooLong", ERROR_NOT_SUPPORTED, too_long,
                   "Error opening com: system error 50\n"}),
    [](const ::testing::TestParamInfo<ReportCase> &info) {
        // This becomes part of the test's name, so names must be unique in the list and made of
        // letters, digits and underscores.
        return std::string(info.param.name);
    });

// The text seen by the conversion still has its CR and LF, so trimming comes after it. Source and
// destination are the same buffer.
TEST(Win32ReportDetail, ConvertsTheSystemsTextInPlace) {
    fake_win32_reset();
    fake_win32.messages[ERROR_GEN_FAILURE] = "A device attached is not functioning.\r\n";
    fake_win32.last_error = ERROR_GEN_FAILURE;
    reported("Error sending to com");
    std::vector<FakeCall> conversions = fake_win32_calls(Win32Call::CharToOemA);
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_TRUE(conversions[0].in_place) << "in place";
    EXPECT_EQ(conversions[0].text, "A device attached is not functioning.\r\n");
}

// Code 12345 has no entry in the fake's table. The fallback text is the program's own ASCII and
// goes out as it is.
TEST(Win32ReportDetail, NoConversionOfTheNumberWhereTheSystemHasNoText) {
    fake_win32_reset();
    fake_win32.last_error = 12345;
    EXPECT_EQ(reported("Error reading from com"),
              "Error reading from com: system error 12345\n");
    EXPECT_TRUE(fake_win32_calls(Win32Call::CharToOemA).empty());
}

// A refusal of the program's own carries its own text, which the system's
// table does not have.
TEST(Win32ReportDetail, OwnCodeGivesItsOwnText) {
    fake_win32_reset();
    fake_win32.last_error = ERROR_RTS_UNDER_FLOW_CONTROL;
    EXPECT_EQ(reported("Error sending to com"),
              "Error sending to com: RTS is under flow control\n");
    // The program's own codes are tried first; the system is not asked about a code that has its
    // own text.
    EXPECT_TRUE(fake_win32_calls(Win32Call::FormatMessageA).empty());
}

// The code reported is the one left when the report began, not one that
// the lookup itself leaves behind.
TEST(Win32ReportDetail, LooksUpTheCodeLeftByTheFailure) {
    fake_win32_reset();
    fake_win32.messages[ERROR_ACCESS_DENIED] = "Access is denied.\r\n";
    fake_win32.last_error = ERROR_ACCESS_DENIED;
    reported("Error opening com");
    std::vector<FakeCall> asked = fake_win32_calls(Win32Call::GetLastError);
    // One read of the last error means that the report saves the code before it makes other calls,
    // which may change it, and works from the saved value.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].error_code, (DWORD)ERROR_ACCESS_DENIED);
}

// "device:" and list, the Windows build's pieces for port names.
class Win32Names : public ::testing::Test {
protected:
    void SetUp() override { fake_win32_reset(); }

    // Runs `step` with standard output and error going to files; returns
    // what each got.
    template <typename Step>
    static std::pair<std::string, std::string> captured(Step step) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        step();
        // Text still in the stdio buffer has to reach the capture file before that file is read
        // back.
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        return {out, testing::internal::GetCapturedStderr()};
    }
};

// The keyword is matched without regard to case. CreateFile takes plain names just up to COM9, so
// the port is opened with the device prefix, while the message keeps the name as the user gave it.
TEST_F(Win32Names, DeviceNameOpensThePortPastCom9) {
    char *argv[] = {(char *)"sercon", (char *)"Device:COM12", (char *)"baud:9600"};
    PortSettings settings;
    set_default_settings(&settings);
    ASSERT_NE(parse_arguments(&settings, 3, argv, argument_keywords), 0);
    PortHandle port = 0;
    auto output = captured([&] { port = take_port(&settings); });
    EXPECT_EQ(port, (PortHandle)fake_win32.open_handle);
    EXPECT_EQ(output.second, "Opening COM12 and locking to the 9600 bps...\n");
    std::vector<FakeCall> open = fake_win32_calls(Win32Call::CreateFileA);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].name, "\\\\.\\COM12");
}

TEST_F(Win32Names, DeviceExcludesComAndHandle) {
    for (const char *other : {"com:1", "handle:0x1c"}) {
        char *argv[] = {(char *)"sercon", (char *)"device:COM12", (char *)other};
        // Each pass starts from fresh settings; a port name left by the pass before would have
        // device: itself refused.
        PortSettings settings;
        set_default_settings(&settings);
        EXPECT_EQ(parse_arguments(&settings, 3, argv, argument_keywords), 0)
            << other;
    }
}

TEST_F(Win32Names, ListPrintsTheSerialMapOnePortALine) {
    // The name on the left is the driver's and is not printed; the one after it is the port's.
    // COM12 comes out without the device prefix, in a form that device: accepts.
    fake_win32.serial_map = {{"\\Device\\Serial0", "COM1", REG_SZ},
                             {"\\Device\\VCP0", "COM12", REG_SZ}};
    int status = -1;
    int answered = 0;
    auto output = captured([&] { answered = answer_alone("list", &status); });
    // The return value says whether the argument was handled here; the exit status comes back
    // through the pointer.
    EXPECT_NE(answered, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, std::make_pair(std::string("COM1\nCOM12\n"), std::string()));
}

TEST_F(Win32Names, ListThatCannotReadTheMapReportsWhy) {
    // The failure is scripted at the opening of the registry key, the first step of the listing,
    // so no port name can have been printed yet.
    fake_win32.failures[Win32Call::RegOpenKeyExA] = ERROR_ACCESS_DENIED;
    fake_win32.messages[ERROR_ACCESS_DENIED] = "Access is denied.\r\n";
    int status = -1;
    auto output = captured([&] { answer_alone("LIST", &status); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output.first, "");
    EXPECT_EQ(output.second,
              "Error listing serial ports: Access is denied.\n");
}

// This build answers nothing else alone: --help keeps its usage text.
TEST_F(Win32Names, OnlyListIsAnsweredAlone) {
    // -1 is no exit status of list, so finding it unchanged shows that an argument which is not
    // answered leaves the status alone. "lists" shows that the whole word has to match.
    int status = -1;
    for (const char *argument : {"--help", "--version", "lists", "com:1"})
        EXPECT_EQ(answer_alone(argument, &status), 0) << argument;
    EXPECT_EQ(status, -1);
}

}  // namespace
