#include "sercon.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "fake_port.h"
#include "version.h"

namespace {

using fake_port::chunk;
using fake_port::Events;
using fake_port::failure;

const char banner[] =
    "sercon/posix " SERCON_VERSION ", line terminal for serial ports\n"
    "Bug reports and questions: " SERCON_CONTACT "\n";
const char usage[] =
    "usage: sercon {[com:n]|handle:[0[x]]n|[device:]path} [baud:n] "
    "[rx-timeout:ms] [tx-timeout:ms] [commands:0|1|2]\n"
    "       [flow:none|rtscts|xonxoff] [format:8N1] [end:text]... "
    "[fail:text]... [prompt:text]...\n"
    "       [input:lines] [output:raw] [line-end:cr|lf|crlf]\n"
    "defaults: com:1 baud:57600 rx-timeout:250 tx-timeout:2000 commands:0 "
    "flow:none format:8N1 line-end:cr\n"
    "At a terminal a console: keys go as typed, Ctrl-] ends, Ctrl-T h lists "
    "more.\n"
    "e.g.: sercon /dev/ttyUSB0 end:OK fail:ERROR       (a modem)\n"
    "      sercon /dev/ttyACM0 commands:0 prompt:\"$ \"  (a board's shell)\n";

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the whole program on `input` as its standard input.
Outcome run(std::vector<const char *> args, const std::string &input,
        const fake_port::Script &script = fake_port::Script()) {
    // Its own file: ctest runs each test in a process of its own, at once.
    std::string path = testing::TempDir() + "sercon_input_" +
                       std::to_string(getpid()) + ".txt";
    // Binary mode keeps the bytes as the test wrote them.
    FILE *file = fopen(path.c_str(), "wb");
    fwrite(input.data(), 1, input.size(), file);
    fclose(file);
    // The program reads its script from standard input, so the stream itself is pointed at the
    // file.
    EXPECT_NE(freopen(path.c_str(), "rb", stdin), nullptr);
    // The name can go while stdin still holds the file open: on POSIX the contents last until the
    // stream is closed, and nothing is left behind.
    remove(path.c_str());
    // This also forgets the events of the run before, so a test with several runs sees the latest
    // one in the log.
    fake_port::reset(script);
    std::vector<char *> argv = {(char *)"sercon"};
    for (const char *a : args) argv.push_back((char *)a);
    // Capturing starts after the set-up, so the two texts hold the program's output alone.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome result;
    result.status = run_sercon((int)argv.size(), argv.data());
    result.out = testing::internal::GetCapturedStdout();
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

// The usage text, then which argument was refused and why.
std::string refused(const char *argument, const char *why) {
    return std::string(banner) + usage + "Error in argument \"" + argument +
           "\": " + why + "\n";
}

TEST(Sercon, BadArgumentsGiveBannerThenUsageAndTouchNoPort) {
    struct {
        std::vector<const char *> args;
        const char *argument;
        const char *why;
    } cases[] = {
        {{"com:10"}, "com:10", "port not 1 to 9"},
        {{"com:0", "baud:9600"}, "com:0", "port not 1 to 9"},
        {{"bogus"}, "bogus", "unknown keyword"},
        {{"baud:1", "baud:2"}, "baud:2", "baud: given twice"},
        {{"com:2", "/dev/ttyUSB0"}, "/dev/ttyUSB0", "a port is named already"},
        {{"commands:on"}, "commands:on", "0, 1 or 2 only"},
        {{"hupcl:off"}, "hupcl:off", "0 or 1 only"},
        {{"hupcl:2"}, "hupcl:2", "0 or 1 only"},
        {{"hupcl:"}, "hupcl:", "0 or 1 only"},
    };
    for (const auto &c : cases) {
        Outcome r = run(c.args, "AT\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refused(c.argument, c.why));
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fake_port::events().empty());
    }
}

// Every number must be a whole number of its base within its range; the
// reason says what is wrong.
TEST(Sercon, NumbersAreWholeAndInRange) {
    struct {
        const char *argument;
        const char *why;
    } cases[] = {
        {"baud:115k", "not a whole number"},
        {"rx-timeout:1s", "not a whole number"},
        {"rx-timeout:abc", "not a whole number"},
        {"com:3junk", "not a whole number"},
        {"com: 3", "not a whole number"},
        {"com:09", "not a whole number"},
        {"tx-timeout:0x", "not a whole number"},
        {"baud:", "no number (write baud:0 to keep the speed)"},
        {"rx-timeout:", "no number"},
        {"baud:-1", "a number has no sign"},
        {"com:+3", "a number has no sign"},
        {"rx-timeout:4294967296", "number too large (at most 4294967295)"},
        {"handle:0x80000000", "not a descriptor number"},
        {"com:0x0a", "port not 1 to 9"},
        // wait: as strictly as the others: none of these may wait for
        // ever or not at all.
        {"wait:-1", "a number has no sign"},
        {"wait:99999999999999999", "number too large (at most 4294967295)"},
        {"wait:1s", "not a whole number"},
        {"wait:abc", "not a whole number"},
        {"wait:", "no number"},
        {"wait:0x", "not a whole number"},
    };
    for (const auto &c : cases) {
        Outcome r = run({c.argument}, "AT\n");
        EXPECT_EQ(r.status, 1) << c.argument;
        EXPECT_EQ(r.err, refused(c.argument, c.why));
        EXPECT_TRUE(fake_port::events().empty());
    }
    Outcome r = run({"com:0x3", "baud:0", "rx-timeout:4294967295", "tx-timeout:0"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fake_port::events().front(), "open:3 0/4294967295/0");
}

// The name of a tty without its directory is no keyword, but the hint
// names the port it may have meant.
TEST(Sercon, TtyNameAloneGetsAHint) {
    // The hint depends on the machine's own tty list, so the test runs just where both the list
    // and the device exist.
    if (access("/sys/class/tty/tty", F_OK) != 0 || access("/dev/tty", F_OK) != 0)
        GTEST_SKIP() << "no /sys/class/tty here to tell a tty by";
    Outcome r = run({"tty"}, "AT\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refused("tty", "unknown keyword (the port /dev/tty?)"));
    // With no tty of that name the plain reason stands, without a hint.
    r = run({"nottyhere0"}, "AT\n");
    EXPECT_EQ(r.err, refused("nottyhere0", "unknown keyword"));
}

// Habits from other tools, and a tty named without its directory whether
// or not it is plugged in, get a pointer to what sercon calls it.
TEST(Sercon, HabitsOfOtherToolsGetAHint) {
    struct {
        std::vector<const char *> args;
        const char *argument;
        const char *why;
    } cases[] = {
        {{"-b", "115200", "/dev/ttyUSB0"}, "-b", "unknown keyword (baud:115200?)"},
        {{"/dev/ttyUSB0", "115200"}, "115200", "unknown keyword (baud:115200?)"},
        {{"--baud=115200"}, "--baud=115200", "unknown keyword (baud:115200?)"},
        {{"--baud", "9600"}, "--baud", "unknown keyword (baud:9600?)"},
        {{"-b9600"}, "-b9600", "unknown keyword (baud:9600?)"},
        // No rate to point at.
        {{"-b", "fast"}, "-b", "unknown keyword"},
        {{"-b"}, "-b", "unknown keyword"},
        {{"--baud=fast"}, "--baud=fast", "unknown keyword"},
        {{"ttyUSB97"}, "ttyUSB97", "unknown keyword (the port /dev/ttyUSB97?)"},
        {{"ttyACM0"}, "ttyACM0", "unknown keyword (the port /dev/ttyACM0?)"},
        {{"tty-USB0"}, "tty-USB0", "unknown keyword"},
        {{"ttys"}, "ttys", "unknown keyword (the port /dev/ttys?)"},
    };
    for (const auto &c : cases) {
        Outcome r = run(c.args, "AT\n");
        EXPECT_EQ(r.status, 1) << c.argument;
        EXPECT_EQ(r.err, refused(c.argument, c.why));
        EXPECT_TRUE(fake_port::events().empty());
    }
}

TEST(Sercon, OpensSendsReadsAndCloses) {
    fake_port::Script script;
    // The device echoes the line and then answers. The carriage returns are dropped on output, so
    // the doubled CR in the echo leaves no blank line.
    script.reads = {chunk("AT\r\r\nOK\r\n")};
    Outcome r = run({"com:3", "baud:9600", "rx-timeout:100"}, "AT\n", script);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "AT\nOK\n");
    EXPECT_EQ(r.err, std::string(banner) +
                         "Opening COM3 (/dev/ttyS2) and locking to the 9600 bps...\n");
    // The line feed of the input goes out as a CR. The second read finds nothing more and so ends
    // the answer. Draining comes before restoring and closing, and 7 is the handle that the fake
    // port gave out.
    EXPECT_EQ(fake_port::events(),
              (Events{"open:3 9600/100/2000", "write:AT\r", "read", "read",
                      "drain", "restore:7", "close:7"}));
}

// A bare path needs no device: in front. With no input there is no write and no read, but the port
// is still opened, drained and closed.
TEST(Sercon, PathAloneOpensThatDevice) {
    Outcome r = run({"/dev/ttyUSB0", "baud:115200"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string(banner) +
                         "Opening /dev/ttyUSB0 and locking to the 115200 bps...\n");
    EXPECT_EQ(fake_port::events(),
              (Events{"open-device:/dev/ttyUSB0 115200/250/2000", "drain",
                      "restore:7", "close:7"}));
}

// However the port is named, it is opened with the format and flow asked.
TEST(Sercon, FormatAndFlowGoToThePortOpened) {
    // The log shows format and flow when they were given and leaves them out otherwise. The flow
    // numbers are 1 for none, 2 for rtscts and 3 for xonxoff, so an explicit flow:none differs
    // from no flow argument. The format is logged in capitals however it was typed.
    run({"com:2", "Flow:XonXoff", "format:8n2"}, "");
    EXPECT_EQ(fake_port::events().front(), "open:2 57600/250/2000 8N2 flow:3");
    run({"/dev/ttyUSB0", "FORMAT:5S1", "flow:none"}, "");
    EXPECT_EQ(fake_port::events().front(),
              "open-device:/dev/ttyUSB0 57600/250/2000 5S1 flow:1");
}

// Asked alone, --help and --version answer on standard output, with no
// banner and no port; anywhere else, or misspelt, they are unknown.
TEST(Sercon, HelpAndVersionAnswerOnStandardOutput) {
    Outcome help = run({"--help"}, "AT\n");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // The help begins with the usage text and may go on after it, so just the beginning is
    // compared in full.
    EXPECT_EQ(help.out.substr(0, strlen(usage)), usage);
    EXPECT_NE(help.out.find("commands:0"), std::string::npos);
    EXPECT_EQ(help.out.back(), '\n');
    Outcome short_help = run({"-h"}, "AT\n");
    EXPECT_EQ(short_help.status, 0);
    // Adding both streams checks two things at once: the same text as --help, and nothing extra on
    // standard error.
    EXPECT_EQ(short_help.out + short_help.err, help.out);
    Outcome version = run({"--VERSION"}, "AT\n");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    // The first line of the banner, up to and including its line feed.
    EXPECT_EQ(version.out, std::string(banner).substr(0, std::string(banner).find('\n') + 1));
    EXPECT_TRUE(fake_port::events().empty());
    // The list's type is deduced from its first element, which is why that one is spelled out and
    // the others can be bare braces.
    for (std::vector<const char *> args :
         {std::vector<const char *>{"--help", "com:2"}, {"com:2", "--version"},
          {"-h", "com:2"}, {"--helpme"}, {"--versio"}, {"help"}}) {
        Outcome r = run(args, "AT\n");
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, "");
        // The refused argument differs from case to case, so the fixed part is compared first and
        // the reason is searched for below.
        EXPECT_EQ(r.err.substr(0, strlen(banner) + strlen(usage)),
                  std::string(banner) + usage);
        EXPECT_NE(r.err.find("\": unknown keyword\n"), std::string::npos);
        EXPECT_TRUE(fake_port::events().empty());
    }
}

TEST(Sercon, ListPrintsThePortsAloneOnStandardOutput) {
    fake_port::Script script;
    // An entry may hold a second name for the same port after a space; the line is printed as the
    // port layer gives it.
    script.ports = {"/dev/ttyS0", "/dev/ttyUSB0 /dev/serial/by-id/usb-x"};
    Outcome r = run({"list"}, "AT\n", script);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "/dev/ttyS0\n/dev/ttyUSB0 /dev/serial/by-id/usb-x\n");
    EXPECT_EQ(r.err, "");
    // Listing is the sole event: no port is opened to find out whether it is there.
    EXPECT_EQ(fake_port::events(), Events{"list"});

    // Finding no ports is a good answer with nothing to print, unlike a failure to look, which
    // gives status 1.
    script.ports.clear();
    r = run({"List"}, "", script);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
}

TEST(Sercon, ListThatCannotLookReportsWhy) {
    fake_port::Script script;
    // The reason printed is the system's text for this errno value.
    script.fail_list_error = ENOENT;
    Outcome r = run({"list"}, "", script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error listing serial ports: No such file or directory\n");
}

// The word is special just when it is the sole argument. Next to others it goes through the
// ordinary parser, which has no such keyword.
TEST(Sercon, ListWithOtherArgumentsIsUnknown) {
    Outcome r = run({"list", "com:2"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refused("list", "unknown keyword"));
    EXPECT_TRUE(fake_port::events().empty());
}

// Without arguments the defaults apply: port 1, 57600 bps, 250 ms and 2000 ms. The port is opened
// even though there is nothing to send.
TEST(Sercon, EmptyInputOpensAndClosesWithStatusZero) {
    Outcome r = run({}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fake_port::events(),
              (Events{"open:1 57600/250/2000", "drain", "restore:7", "close:7"}));
}

TEST(Sercon, FailedOpenIsReported) {
    fake_port::Script script;
    script.fail_open_error = ENOENT;
    // device: leads to the same open as a bare path, and the error names that path where other
    // reports say "com".
    Outcome r = run({"device:/dev/nothing"}, "AT\n", script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(banner) +
                         "Opening /dev/nothing and locking to the 57600 bps...\n"
                         "Error opening /dev/nothing: No such file or directory\n");
    // A failed open leaves no handle, so there is nothing to restore or close, and the input line
    // is not sent.
    EXPECT_EQ(fake_port::events(), (Events{"open-device:/dev/nothing 57600/250/2000"}));
}

TEST(Sercon, InheritedHandleIsSetUpRestoredAndLeftOpen) {
    // 0x1c and 28 are the same descriptor, and the message prints it as eight hex digits. Without
    // baud: the setup gets speed 0, so the speed stays as it was found and the "Locking" line is
    // left out. Format and flow go to the setup either way.
    struct {
        std::vector<const char *> args;
        std::string status_lines;
        std::string setup;
    } cases[] = {
        {{"handle:0x1c"}, "Using communication handle 0x0000001c...\n",
         "setup:28 0/250/2000"},
        {{"handle:28", "baud:115200"},
         "Using communication handle 0x0000001c...\n"
         "Locking port to the 115200 bps...\n",
         "setup:28 115200/250/2000"},
        {{"handle:28", "format:7e1", "flow:rtscts"},
         "Using communication handle 0x0000001c...\n",
         "setup:28 0/250/2000 7E1 flow:2"},
    };
    for (const auto &c : cases) {
        Outcome r = run(c.args, "AT\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, banner + c.status_lines);
        // The settings are saved before the setup changes them and put back after the drain. No
        // close follows: the descriptor was open before the program started and stays open for its
        // owner.
        EXPECT_EQ(fake_port::events(),
                  (Events{"save:28", c.setup, "write:AT\r", "read", "drain",
                          "restore:28"}));
    }
}

TEST(Sercon, FailedSetupReturnsAtOnceWithoutRestore) {
    fake_port::Script script;
    script.fail_setup_error = ENOTTY;
    Outcome r = run({"handle:5"}, "AT\n", script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(banner) +
                         "Using communication handle 0x00000005...\n"
                         "Error setting up com: Inappropriate ioctl for device\n");
    // The log ends at the failed setup: no line is sent, nothing is restored and the inherited
    // descriptor is not closed.
    EXPECT_EQ(fake_port::events(), (Events{"save:5", "setup:5 0/250/2000"}));
}

// The Windows build's handle:0 means none and opens COM1; here descriptor
// 0 is the script itself, and no port is touched.
TEST(Sercon, HandleZeroIsStandardInputAndNoPort) {
    // The refusal comes before the "Using communication handle" line is printed and before the
    // settings are saved.
    Outcome r = run({"handle:0"}, "AT\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(banner) +
                         "Error setting up com: Bad file descriptor\n");
    EXPECT_EQ(fake_port::events(), Events{});
}

TEST(Sercon, FailedSendEndsTheLoopWithStatusOne) {
    fake_port::Script script;
    // Writes are counted from 1, so A goes out, B fails and C is never tried.
    script.fail_write_number = 2;
    Outcome r = run({}, "A\nB\nC\n", script);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error sending to com: Input/output error\n"),
              std::string::npos);
    // What the failed send left is not waited for again: the close drops it.
    EXPECT_EQ(fake_port::events(),
              (Events{"open:1 57600/250/2000", "write:A\r", "read", "write:B\r",
                      "restore:7", "close:7"}));
}

// The close drops what still waits to go out, so the end of the input lets
// it out first; text that cannot leave is a failed send, after the answer.
TEST(Sercon, TextThatCannotLeaveBeforeTheCloseIsAFailedSend) {
    fake_port::Script script;
    script.reads = {chunk("OK\r\n")};
    // Every write succeeds here; the failure comes when the program waits for the last bytes to
    // leave. The answer is already printed by then, and the settings are still restored and the
    // port closed.
    script.fail_drain_error = ETIMEDOUT;
    Outcome r = run({}, "AT\n", script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "OK\n");
    EXPECT_EQ(r.err, std::string(banner) +
                         "Opening COM1 (/dev/ttyS0) and locking to the 57600 bps...\n"
                         "Error sending to com: Connection timed out\n");
    EXPECT_EQ(fake_port::events(),
              (Events{"open:1 57600/250/2000", "write:AT\r", "read", "read",
                      "drain", "restore:7", "close:7"}));
}

TEST(Sercon, FailedReceiveGoesOnAndGivesStatusOne) {
    fake_port::Script script;
    // The first line's read fails and the second line gets its answer. Unlike a failed send, this
    // does not end the loop, but the status stays 1 although the later line goes well.
    script.reads = {failure(EIO), chunk("OK\r\n")};
    Outcome r = run({}, "A\nB\n", script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "OK\n");
    EXPECT_EQ(fake_port::written(), "A\rB\r");
}

TEST(Sercon, CommandsZeroSendsLinesAsTheyStand) {
    // The caret, the backslash and the final bar go out untouched. The empty line in the middle
    // sends nothing, not even a CR, yet the program still listens once for it, which is the second
    // of the two reads in a row.
    Outcome r = run({"commands:0"}, "echo alive ^v`~|\\\n\nls |\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fake_port::events(),
              (Events{"open:1 57600/250/2000", "write:echo alive ^v`~|\\\r",
                      "read", "read", "write:ls |\r", "read", "drain", "restore:7",
                      "close:7"}));
}

// A line longer than the input buffer comes in pieces of 127 and goes out
// as one line: the line language acts across the pieces, trailing white
// space goes at the line's end only, one CR, one answer.
TEST(Sercon, LongLinesGoOutWholeWithOneAnswer) {
    const std::string x127(127, 'x');
    struct {
        const char *name;
        std::vector<const char *> args;
        std::string input;
        std::string written;
        int reads;  // one quiet read for each answer
    } cases[] = {
        {"three pieces", {}, std::string(300, 'x') + "\n", std::string(300, 'x') + "\r", 1},
        {"exactly 127, then its line feed", {}, x127 + "\n" + "AT\n",
         x127 + "\rAT\r", 2},
        {"escape ends a piece", {"commands:1"}, std::string(126, 'a') + "\\^b\n",
         std::string(126, 'a') + "^b\r", 1},
        {"white space across the cut, at the end", {},
         std::string(120, 'a') + std::string(20, ' ') + "\n",
         std::string(120, 'a') + "\r", 1},
        {"white space across the cut, then text", {},
         std::string(120, 'a') + std::string(20, ' ') + "b\n",
         std::string(120, 'a') + std::string(20, ' ') + "b\r", 1},
        {"final bar after the cut", {"commands:1"}, x127 + "|  \n", x127 + "\r",
         1},
        {"commands:0", {"commands:0"}, std::string(127, 'v') + "~~ \n",
         std::string(127, 'v') + "~~\r", 1},
        {"the input ends in mid-line", {}, std::string(130, 'x'),
         std::string(130, 'x') + "\r", 1},
        {"blank", {}, std::string(200, ' ') + "\nAT\n", "AT\r", 2},
        {"commands:2, \\c across the cut", {"commands:2"},
         std::string(126, 'a') + "\\c  \n", std::string(126, 'a'), 1},
    };
    for (const auto &c : cases) {
        Outcome r = run(c.args, c.input);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(fake_port::written(), c.written) << c.name;
        int reads = 0;
        for (const std::string &e : fake_port::events()) reads += e == "read";
        EXPECT_EQ(reads, c.reads) << c.name;
    }
}

// "line-end:" says what ends each line; a final bar is still a CR in its
// place, and "\c" still leaves it unsent.  A CR LF after a full piece of
// 127 still fits the line's buffer.
TEST(Sercon, LineEndEndsEachLine) {
    const std::string x127(127, 'x');
    struct {
        std::vector<const char *> args;
        std::string input;
        std::string written;
    } cases[] = {
        {{"line-end:cr"}, "AT\nATI\n", "AT\rATI\r"},
        {{"line-end:lf"}, "AT\nATI\n", "AT\nATI\n"},
        {{"LINE-END:CRLF"}, "AT\n", "AT\r\n"},
        {{"line-end:crlf"}, x127 + "\n", x127 + "\r\n"},
        {{"line-end:crlf"}, x127 + "yy\n", x127 + "yy\r\n"},
        {{"line-end:crlf"}, "AT  \n \n", "AT\r\n"},
        {{"line-end:crlf", "commands:1"}, "a|b\nc|\n", "a\rb\r\nc\r"},
        {{"line-end:lf", "commands:2"}, "AT\\c\nAT\\c|\nA\\cB\n", "ATATA" "cB\n"},
        {{"line-end:lf", "commands:1"}, "A\\|\n", "A\r"},
    };
    for (const auto &c : cases) {
        Outcome r = run(c.args, c.input);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.input;
        EXPECT_EQ(fake_port::written(), c.written) << c.args[0] << " " << c.input;
    }
    Outcome r = run({"line-end:nl"}, "AT\n");
    EXPECT_EQ(r.err, refused("line-end:nl", "cr, lf or crlf"));
}

// "output:raw" prints every byte as it came: CRs, CR LF cut between reads,
// zero and 0xFF bytes, and no line end added; the end texts still end an
// answer at the line they begin, and the rest is printed after it.
TEST(Sercon, RawOutputPrintsTheBytesAsTheyCame) {
    const std::string odd("A\r\r\nB\0\xff\rC\n\r", 11);
    fake_port::Script script;
    script.reads = {chunk(odd), chunk("\nlast\r")};
    Outcome r = run({"output:raw"}, "AT\n", script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, odd + "\nlast\r");

    script.reads = {chunk("AT\r"), chunk("\r\nOK\r\nRING\r\n"), chunk("ERR\r\n"),
                    chunk("")};
    r = run({"output:raw", "end:OK", "rx-timeout:40"}, "AT\nAT\n", script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "AT\r\r\nOK\r\nRING\r\nERR\r\n");
    EXPECT_EQ(r.err, std::string(banner) +
                         "Opening COM1 (/dev/ttyS0) and locking to the 57600 bps...\n"
                         "Error reading from com: no answer to \"AT\"\n");
    // The first answer ends at OK's line end; what follows waits for the
    // next answer.
    EXPECT_EQ(fake_port::events(),
              (Events{"open:1 57600/40/2000", "read-promptly:40", "write:AT\r",
                      "read", "read", "write:AT\r", "read", "read", "drain",
                      "restore:7", "close:7"}));
    r = run({"output:bytes"}, "AT\n");
    EXPECT_EQ(r.err, refused("output:bytes", "raw or lines"));
}

TEST(Sercon, CommandsTwoActsOnItsSequences) {
    // The C string doubles each backslash. \K sends a break at its place in the line, after AT and
    // before the CR. \+ raises RTS, and \c leaves out the CR, so the second line writes no bytes;
    // an answer is still waited for.
    Outcome r = run({"commands:2"}, "AT\\K\n\\+\\c\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fake_port::events(),
              (Events{"open:1 57600/250/2000", "write:AT", "break", "write:\r",
                      "read", "rts:1", "read", "drain", "restore:7", "close:7"}));
}

TEST(Sercon, FailedRtsChangeIsAFailedSend) {
    fake_port::Script script;
    // The first RTS change fails, and it is treated like a failed write: the rest of its line, the
    // CR included, and the next line are not sent.
    script.fail_rts_number = 1;
    Outcome r = run({"commands:2"}, "\\-\nnever\n", script);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error sending to com: "), std::string::npos) << r.err;
    EXPECT_EQ(fake_port::written(), "");
}

// A long line that fails to send stops at the failing piece: nothing of
// the line after it goes, and no CR.
TEST(Sercon, FailedPieceEndsTheRun) {
    fake_port::Script script;
    // The second write is the second piece of the long line, bytes 128 to 254. written() leaves
    // out the piece that failed, so the first 127 bytes are all that remains.
    script.fail_write_number = 2;
    Outcome r = run({}, std::string(300, 'x') + "\nAT\n", script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fake_port::written(), std::string(127, 'x'));
    EXPECT_NE(r.err.find("Error sending to com: Input/output error\n"),
              std::string::npos);
}

// With end texts the reports name the line that had no answer or was
// refused, as it was read, up to 40 bytes.
TEST(Sercon, ReportsNameTheLine) {
    // 47 bytes as read, 45 letters and then an escape, so the cut at 40 falls within the letters
    // and the report ends in three dots.
    std::string long_line = std::string(45, 'L') + "\\^";
    fake_port::Script script;
    // One answer for three lines: the first is refused, and the other two find nothing and are
    // reported as unanswered.
    script.reads = {chunk("ERROR\r\n")};
    Outcome r = run({"end:OK", "fail:ERROR"},
                    "  AT\\^x \n" + long_line + "\n" + std::string(130, 'M') + "\n",
                    script);
    EXPECT_EQ(r.status, 1);
    // The line is quoted as typed, not as sent: the leading blanks and the backslash are kept,
    // while the trailing blank and the line feed are gone.
    EXPECT_NE(r.err.find("Error from device: ERROR (to \"  AT\\^x\")\n"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error reading from com: no answer to \"" +
                         std::string(40, 'L') + "...\"\n"),
              std::string::npos) << r.err;
    // This line is 130 bytes and comes in two pieces; the report still quotes its beginning, not
    // the last piece.
    EXPECT_NE(r.err.find("no answer to \"" + std::string(40, 'M') + "...\"\n"),
              std::string::npos) << r.err;
}

// With an end text the port hands bytes over as they come; a refusal
// and a missing answer each earn status 1, and the lines after them are
// still sent.
TEST(Sercon, EndTextsEndAnswersAndFailuresGoOn) {
    fake_port::Script script;
    // The chunks do not match the lines one to one. ATX is refused by ERROR. ATZ first gets just
    // its echo, so a second read follows and takes the third chunk, whose OK ends that answer. AT
    // then finds nothing left, which is why the report names AT and not ATZ.
    script.reads = {chunk("ATX\r\nERROR\r\n"), chunk("ATZ\r\n"),
                    chunk("AT\r\nOK\r\nRING\r\n")};
    Outcome r = run({"end:OK", "FAIL:ERROR", "rx-timeout:40"}, "ATX\nATZ\nAT\n",
                    script);
    EXPECT_EQ(r.status, 1);
    // RING comes after the end text but in the same chunk, and is printed all the same.
    EXPECT_EQ(r.out, "ATX\nERROR\nATZ\nAT\nOK\nRING\n");
    EXPECT_EQ(r.err, std::string(banner) +
                         "Opening COM1 (/dev/ttyS0) and locking to the 57600 bps...\n"
                         "Error from device: ERROR (to \"ATX\")\n"
                         "Error reading from com: no answer to \"AT\"\n");
    // The port is told once, right after opening, to hand bytes over promptly. The 40 ms given
    // appear both there and in the open.
    EXPECT_EQ(fake_port::events(),
              (Events{"open:1 57600/40/2000", "read-promptly:40", "write:ATX\r",
                      "read", "write:ATZ\r", "read", "read", "write:AT\r",
                      "read", "drain", "restore:7", "close:7"}));
}

// With end texts and no rx-timeout: an answer may take 10 s to reach its
// end; a blank line still waits only 250 ms for what may come.
TEST(Sercon, EndTextsWaitLongerForAnAnswer) {
    fake_port::Script script;
    // The empty chunk is a quiet read, used up by the blank line; the OK after it is left for the
    // last line.
    script.reads = {chunk("OK\r\n"), chunk(""), chunk("OK\r\n")};
    Outcome r = run({"end:OK"}, "AT\n\nAT\n", script);
    EXPECT_EQ(r.status, 0);
    // The wait is changed to 250 ms for the blank line and back to 10000 ms before the next answer
    // is read. Between lines that use the same wait no such call is made.
    EXPECT_EQ(fake_port::events(),
              (Events{"open:1 57600/10000/2000", "read-promptly:10000",
                      "write:AT\r", "read", "read-promptly:250", "read",
                      "write:AT\r", "read-promptly:10000", "read",
                      "drain", "restore:7", "close:7"}));
    // Given, the time-out holds for both.
    script.reads = {chunk("OK\r\n"), chunk("")};
    r = run({"end:OK", "rx-timeout:300"}, "AT\n\n", script);
    // With one time-out for both kinds of line there is nothing to switch, so read-promptly
    // appears once.
    EXPECT_EQ(fake_port::events(),
              (Events{"open:1 57600/300/2000", "read-promptly:300",
                      "write:AT\r", "read", "read", "drain", "restore:7",
                      "close:7"}));
}

TEST(Sercon, EndTextsNeedText) {
    for (const char *empty : {"end:", "fail:", "prompt:"}) {
        // A good end text comes first, so the refusal is due to the empty one, and the report
        // names that argument.
        Outcome r = run({"end:OK", empty}, "AT\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refused(empty, "no text")) << empty;
        EXPECT_TRUE(fake_port::events().empty());
    }
}

TEST(Sercon, AllGoodAnswersGiveStatusZero) {
    fake_port::Script script;
    // The prompt arrives with no line end after it. It still ends the answer, so the next line
    // goes out without waiting for more.
    script.reads = {chunk("a\r\n$ "), chunk(""), chunk("b\r\n$ ")};
    Outcome r = run({"prompt:$ "}, "a\n\nb\n", script);
    EXPECT_EQ(r.status, 0);
    // The program adds a line feed after each prompt, so the next answer starts on a line of its
    // own.
    EXPECT_EQ(r.out, "a\n$ \nb\n$ \n");
    // The blank line sends nothing, and its quiet read is not counted as a missing answer: the
    // status stays 0.
    EXPECT_EQ(fake_port::written(), "a\rb\r");
}

}  // namespace
