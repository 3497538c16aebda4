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
    "       [end:text]... [fail:text]... [prompt:text]...\n"
    "defaults: com:1 baud:57600 rx-timeout:250 tx-timeout:2000 commands:1\n"
    "e.g.: sercon /dev/ttyUSB0 end:OK fail:ERROR   (a modem)\n"
    "      sercon /dev/ttyACM0 prompt:\"$ \"        (a board's shell)\n";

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
    FILE *file = fopen(path.c_str(), "wb");
    fwrite(input.data(), 1, input.size(), file);
    fclose(file);
    EXPECT_NE(freopen(path.c_str(), "rb", stdin), nullptr);
    remove(path.c_str());
    fake_port::reset(script);
    std::vector<char *> argv = {(char *)"sercon"};
    for (const char *a : args) argv.push_back((char *)a);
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
    };
    for (const auto &c : cases) {
        Outcome r = run(c.args, "AT\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refused(c.argument, c.why));
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fake_port::events().empty());
    }
}

TEST(Sercon, OpensSendsReadsAndCloses) {
    fake_port::Script script;
    script.reads = {chunk("AT\r\r\nOK\r\n")};
    Outcome r = run({"com:3", "baud:9600", "rx-timeout:100"}, "AT\n", script);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "AT\nOK\n");
    EXPECT_EQ(r.err, std::string(banner) +
                         "Opening COM3 (/dev/ttyS2) and locking to the 9600 bps...\n");
    EXPECT_EQ(fake_port::events(),
              (Events{"open:3 9600/100/2000", "write:AT\r", "read", "read",
                      "restore:7", "close:7"}));
}

TEST(Sercon, PathAloneOpensThatDevice) {
    Outcome r = run({"/dev/ttyUSB0", "baud:115200"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string(banner) +
                         "Opening /dev/ttyUSB0 and locking to the 115200 bps...\n");
    EXPECT_EQ(fake_port::events(),
              (Events{"open-device:/dev/ttyUSB0 115200/250/2000", "restore:7",
                      "close:7"}));
}

// Asked alone, --help and --version answer on standard output, with no
// banner and no port; anywhere else, or misspelt, they are unknown.
TEST(Sercon, HelpAndVersionAnswerOnStandardOutput) {
    Outcome help = run({"--help"}, "AT\n");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.substr(0, strlen(usage)), usage);
    EXPECT_NE(help.out.find("commands:0"), std::string::npos);
    EXPECT_EQ(help.out.back(), '\n');
    Outcome version = run({"--VERSION"}, "AT\n");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, std::string(banner).substr(0, std::string(banner).find('\n') + 1));
    EXPECT_TRUE(fake_port::events().empty());
    for (std::vector<const char *> args :
         {std::vector<const char *>{"--help", "com:2"}, {"com:2", "--version"},
          {"-h"}, {"--helpme"}, {"--versio"}, {"help"}}) {
        Outcome r = run(args, "AT\n");
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, strlen(banner) + strlen(usage)),
                  std::string(banner) + usage);
        EXPECT_NE(r.err.find("\": unknown keyword\n"), std::string::npos);
        EXPECT_TRUE(fake_port::events().empty());
    }
}

TEST(Sercon, ListPrintsThePortsAloneOnStandardOutput) {
    fake_port::Script script;
    script.ports = {"/dev/ttyS0", "/dev/ttyUSB0 /dev/serial/by-id/usb-x"};
    Outcome r = run({"list"}, "AT\n", script);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "/dev/ttyS0\n/dev/ttyUSB0 /dev/serial/by-id/usb-x\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fake_port::events(), Events{"list"});

    script.ports.clear();
    r = run({"List"}, "", script);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
}

TEST(Sercon, ListThatCannotLookReportsWhy) {
    fake_port::Script script;
    script.fail_list_error = ENOENT;
    Outcome r = run({"list"}, "", script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error listing serial ports: No such file or directory\n");
}

TEST(Sercon, ListWithOtherArgumentsIsUnknown) {
    Outcome r = run({"list", "com:2"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refused("list", "unknown keyword"));
    EXPECT_TRUE(fake_port::events().empty());
}

TEST(Sercon, EmptyInputOpensAndClosesWithStatusZero) {
    Outcome r = run({}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fake_port::events(),
              (Events{"open:1 57600/250/2000", "restore:7", "close:7"}));
}

TEST(Sercon, FailedOpenIsReported) {
    fake_port::Script script;
    script.fail_open_error = ENOENT;
    Outcome r = run({"device:/dev/nothing"}, "AT\n", script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(banner) +
                         "Opening /dev/nothing and locking to the 57600 bps...\n"
                         "Error opening com: No such file or directory\n");
    EXPECT_EQ(fake_port::events(), (Events{"open-device:/dev/nothing 57600/250/2000"}));
}

TEST(Sercon, InheritedHandleIsSetUpRestoredAndLeftOpen) {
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
    };
    for (const auto &c : cases) {
        Outcome r = run(c.args, "AT\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, banner + c.status_lines);
        EXPECT_EQ(fake_port::events(),
                  (Events{"save:28", c.setup, "write:AT\r", "read", "restore:28"}));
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
    EXPECT_EQ(fake_port::events(), (Events{"save:5", "setup:5 0/250/2000"}));
}

// The Windows build's handle:0 means none and opens COM1; here descriptor
// 0 is the script itself, and no port is touched.
TEST(Sercon, HandleZeroIsStandardInputAndNoPort) {
    Outcome r = run({"handle:0"}, "AT\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(banner) +
                         "Error setting up com: Bad file descriptor\n");
    EXPECT_EQ(fake_port::events(), Events{});
}

TEST(Sercon, FailedSendEndsTheLoopWithStatusOne) {
    fake_port::Script script;
    script.fail_write_number = 2;
    Outcome r = run({}, "A\nB\nC\n", script);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error sending to com: Input/output error\n"),
              std::string::npos);
    EXPECT_EQ(fake_port::events(),
              (Events{"open:1 57600/250/2000", "write:A\r", "read", "write:B\r",
                      "restore:7", "close:7"}));
}

TEST(Sercon, FailedReceiveGoesOnAndGivesStatusOne) {
    fake_port::Script script;
    script.reads = {failure(EIO), chunk("OK\r\n")};
    Outcome r = run({}, "A\nB\n", script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "OK\n");
    EXPECT_EQ(fake_port::written(), "A\rB\r");
}

TEST(Sercon, CommandsZeroSendsLinesAsTheyStand) {
    Outcome r = run({"commands:0"}, "echo alive ^v`~|\\\n\nls |\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fake_port::events(),
              (Events{"open:1 57600/250/2000", "write:echo alive ^v`~|\\\r",
                      "read", "read", "write:ls |\r", "read", "restore:7",
                      "close:7"}));
}

TEST(Sercon, CommandsTwoActsOnItsSequences) {
    Outcome r = run({"commands:2"}, "AT\\K\n\\+\\c\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fake_port::events(),
              (Events{"open:1 57600/250/2000", "write:AT", "break", "write:\r",
                      "read", "rts:1", "read", "restore:7", "close:7"}));
}

TEST(Sercon, FailedRtsChangeIsAFailedSend) {
    fake_port::Script script;
    script.fail_rts_number = 1;
    Outcome r = run({"commands:2"}, "\\-\nnever\n", script);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error sending to com: "), std::string::npos) << r.err;
    EXPECT_EQ(fake_port::written(), "");
}

TEST(Sercon, CommandsZeroStillSendsInPiecesOf127) {
    std::string line = std::string(127, 'v') + "~~";
    Outcome r = run({"commands:0"}, line + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fake_port::written(), std::string(127, 'v') + "\r~~\r");
}

TEST(Sercon, LongLinesGoInPiecesOf127EachWithAResponseRead) {
    std::string line(300, 'x');
    Outcome r = run({}, line + "\n" + std::string(127, 'y') + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fake_port::written(), std::string(127, 'x') + "\r" +
                                        std::string(127, 'x') + "\r" +
                                        std::string(46, 'x') + "\r" +
                                        std::string(127, 'y') + "\r");
    int reads = 0;
    for (const std::string &e : fake_port::events()) reads += e == "read";
    EXPECT_EQ(reads, 5);  // one for each piece, the last blank piece included
}

// With an end text the port hands bytes over as they come; a refusal
// and a missing answer each earn status 1, and the lines after them are
// still sent.
TEST(Sercon, EndTextsEndAnswersAndFailuresGoOn) {
    fake_port::Script script;
    script.reads = {chunk("ATX\r\nERROR\r\n"), chunk("ATZ\r\n"),
                    chunk("AT\r\nOK\r\nRING\r\n")};
    Outcome r = run({"end:OK", "FAIL:ERROR", "rx-timeout:40"}, "ATX\nATZ\nAT\n",
                    script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ATX\nERROR\nATZ\nAT\nOK\nRING\n");
    EXPECT_EQ(r.err, std::string(banner) +
                         "Opening COM1 (/dev/ttyS0) and locking to the 57600 bps...\n"
                         "Error from device: ERROR\n"
                         "Error reading from com: no answer\n");
    EXPECT_EQ(fake_port::events(),
              (Events{"open:1 57600/40/2000", "read-promptly:40", "write:ATX\r",
                      "read", "write:ATZ\r", "read", "read", "write:AT\r",
                      "read", "restore:7", "close:7"}));
}

TEST(Sercon, EndTextsNeedText) {
    for (const char *empty : {"end:", "fail:", "prompt:"}) {
        Outcome r = run({"end:OK", empty}, "AT\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refused(empty, "no text")) << empty;
        EXPECT_TRUE(fake_port::events().empty());
    }
}

TEST(Sercon, AllGoodAnswersGiveStatusZero) {
    fake_port::Script script;
    script.reads = {chunk("a\r\n$ "), chunk(""), chunk("b\r\n$ ")};
    Outcome r = run({"prompt:$ "}, "a\n\nb\n", script);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a\n$ \nb\n$ \n");
    EXPECT_EQ(fake_port::written(), "a\rb\r");
}

}  // namespace
