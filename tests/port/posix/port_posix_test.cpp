// The termios port layer against a real pseudo-terminal: the test holds
// the master side and plays the device.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kernel_calls.h"
#include "port_posix.h"

namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                 start)
        .count();
}

// The tty's line settings are those of `expected`, field by field.
void expect_line_as(int fd, const struct termios &expected) {
    struct termios now;
    ASSERT_EQ(tcgetattr(fd, &now), 0);
    EXPECT_EQ(now.c_iflag, expected.c_iflag);
    EXPECT_EQ(now.c_oflag, expected.c_oflag);
    EXPECT_EQ(now.c_cflag, expected.c_cflag);
    EXPECT_EQ(now.c_lflag, expected.c_lflag);
    EXPECT_EQ(memcmp(now.c_cc, expected.c_cc, sizeof now.c_cc), 0);
    EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&expected));
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A fresh pseudo-terminal whose master side the test keeps.
struct Pty {
    int master = -1;
    std::string path;

    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << strerror(errno);
            return;
        }
        path = ptsname(master);
    }
    ~Pty() { close_master(); }
    void close_master() {
        if (master >= 0) close(master);
        master = -1;
    }
    void send(const std::string &bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()),
                  (ssize_t)bytes.size());
    }
    // Everything the port has written so far, waiting up to `ms` for more.
    std::string drain(int ms = 200) const {
        std::string got;
        char bytes[4096];
        struct pollfd ready = {master, POLLIN, 0};
        while (poll(&ready, 1, ms) > 0) {
            ssize_t n = read(master, bytes, sizeof bytes);
            if (n <= 0) break;
            got.append(bytes, (size_t)n);
        }
        return got;
    }
};

std::string read_once(PortHandle port, uint32_t room, int *ok) {
    char buffer[4096];
    uint32_t count = room;
    *ok = port_read_chunk(port, buffer, &count);
    return std::string(buffer, count);
}

// A port opened by path on a fresh pty, with the given time-outs.
class OpenedPort : public ::testing::Test {
protected:
    Pty pty;
    PortHandle port = 0;

    void open_with(Millis rx, Millis tx) {
        port = port_open_device(pty.path.c_str(), 57600, rx, tx);
        ASSERT_NE(port, 0) << strerror(errno);
    }
    void TearDown() override { port_close(port); }
};

TEST_F(OpenedPort, QuietReadReturnsNothingAfterTheTimeout) {
    open_with(100, 2000);
    auto start = Clock::now();
    int ok;
    EXPECT_EQ(read_once(port, 4095, &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_GE(ms_since(start), 90);
    EXPECT_LT(ms_since(start), 5000);
}

TEST_F(OpenedPort, ReadEndsAtOnceWhenTheCountHasArrived) {
    open_with(20000, 2000);
    pty.send("0123456789");
    auto start = Clock::now();
    int ok;
    EXPECT_EQ(read_once(port, 10, &ok), "0123456789");
    EXPECT_TRUE(ok);
    EXPECT_LT(ms_since(start), 10000);
}

TEST_F(OpenedPort, ReadReturnsWhatArrivedWhenTheLineGoesQuiet) {
    open_with(200, 2000);
    pty.send("OK\r\n");
    int ok;
    EXPECT_EQ(read_once(port, 4095, &ok), "OK\r\n");
    EXPECT_TRUE(ok);
    EXPECT_EQ(read_once(port, 4095, &ok), "");
    EXPECT_TRUE(ok);
}

// As under Windows, the receive time-out also bounds the whole read, so a
// device that trickles bytes does not hold one read for ever.
TEST_F(OpenedPort, ReadEndsAfterTheTimeoutWhileBytesKeepComing) {
    open_with(300, 2000);
    std::thread device([this] {
        for (int i = 0; i < 15; i++) {
            pty.send("x");
            sleep_ms(100);
        }
    });
    int ok;
    std::string first = read_once(port, 4095, &ok);
    device.join();
    EXPECT_TRUE(ok);
    EXPECT_GE(first.size(), 1u);
    EXPECT_LT(first.size(), 15u);
}

TEST_F(OpenedPort, NoReceiveTimeoutWaitsForTheWholeCount) {
    open_with(0, 2000);
    std::thread device([this] {
        for (const char *piece : {"abc", "def", "ghi"}) {
            sleep_ms(150);
            pty.send(piece);
        }
    });
    int ok;
    std::string got = read_once(port, 9, &ok);
    device.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, "abcdefghi");
}

// An answer is handed over once the line pauses, long before rx.
TEST_F(OpenedPort, ReadHandsOverWhenTheLinePauses) {
    open_with(5000, 2000);
    pty.send("OK\r\n");
    auto start = Clock::now();
    int ok;
    EXPECT_EQ(read_once(port, 4095, &ok), "OK\r\n");
    EXPECT_TRUE(ok);
    EXPECT_LT(ms_since(start), 2500);
}

TEST_F(OpenedPort, FirstByteIsAwaitedUpToTheTimeout) {
    open_with(5000, 2000);
    // Before the device starts, so that a busy machine cannot make the
    // wait look shorter than it was.
    auto start = Clock::now();
    std::thread device([this] {
        sleep_ms(300);
        pty.send("late");
    });
    int ok;
    EXPECT_EQ(read_once(port, 4095, &ok), "late");
    device.join();
    EXPECT_TRUE(ok);
    EXPECT_GE(ms_since(start), 250);
}

// At 150 bit/s the gap is 800 ms, and after a CR twice that: a pause of
// 1200 ms ends a read after other bytes, not after a CR, with 400 ms to
// spare either way for a busy machine.
TEST_F(OpenedPort, PauseEndsAReadButACrWaitsForItsLf) {
    port = port_open_device(pty.path.c_str(), 150, 10000, 2000);
    ASSERT_NE(port, 0) << strerror(errno);
    for (const char *first : {"OK", "OK\r"}) {
        std::thread device([this, first] {
            pty.send(first);
            sleep_ms(1200);
            pty.send("\n");
        });
        int ok;
        std::string got = read_once(port, 4095, &ok);
        if (got == first) got += "|" + read_once(port, 4095, &ok);
        device.join();
        EXPECT_TRUE(ok);
        EXPECT_EQ(got, std::string(first) == "OK" ? "OK|\n" : "OK\r\n");
    }
}

// With end texts the answer's end, not a pause, says when it is
// complete, so a read hands over at once; at 300 bit/s a pause is 400 ms.
TEST_F(OpenedPort, PromptReadsHandOverAtOnce) {
    port = port_open_device(pty.path.c_str(), 300, 10000, 2000);
    ASSERT_NE(port, 0) << strerror(errno);
    int ok;
    for (int promptly : {0, 1}) {
        if (promptly) {
            ASSERT_TRUE(port_read_promptly(port, 10000));
        }
        pty.send("OK\r\n");
        sleep_ms(20);
        auto start = Clock::now();
        EXPECT_EQ(read_once(port, 4095, &ok), "OK\r\n");
        if (promptly) {
            EXPECT_LT(ms_since(start), 300);
        } else {
            EXPECT_GE(ms_since(start), 350);
        }
    }
    auto start = Clock::now();
    std::thread device([this] {
        sleep_ms(300);
        pty.send("late");
    });
    EXPECT_EQ(read_once(port, 4095, &ok), "late");
    device.join();
    EXPECT_GE(ms_since(start), 250);  // the first byte is still waited for
    EXPECT_TRUE(ok);
}

// A full read that ends in a CR while more waits keeps it for the next
// read, so that a CR LF is never split; with nothing after it, it goes.
TEST_F(OpenedPort, FullReadKeepsItsLastCrWhenMoreWaits) {
    open_with(1000, 2000);
    pty.send("ab\r\ncd");
    sleep_ms(50);
    int ok;
    EXPECT_EQ(read_once(port, 3, &ok), "ab");
    EXPECT_EQ(read_once(port, 3, &ok), "\r\nc");
    EXPECT_EQ(read_once(port, 3, &ok), "d");
    pty.send("ef\r");
    sleep_ms(50);
    EXPECT_EQ(read_once(port, 3, &ok), "ef\r");
    EXPECT_TRUE(ok);
}

// A pipe with a byte in it: a descriptor that is readable, as a terminal
// is with a typed line waiting.
struct ReadablePipe {
    int ends[2] = {-1, -1};
    ReadablePipe() {
        EXPECT_EQ(pipe(ends), 0);
    }
    ~ReadablePipe() {
        port_end_reads_on(-1, 0);
        close(ends[0]);
        close(ends[1]);
    }
    void fill() const { ASSERT_EQ(write(ends[1], "L", 1), 1); }
};

// A device that talks without a pause never lets the line be quiet; a
// readable descriptor still ends the reads once it has waited rx, as a
// quiet line would have, and the read says that it ended early.
TEST_F(OpenedPort, ReadableDescriptorEndsTheReadsOfATalkingDevice) {
    open_with(300, 2000);
    ReadablePipe input;
    input.fill();
    port_end_reads_on(input.ends[0], 0);
    std::atomic<bool> talking{true};
    std::thread device([this, &talking] {
        while (talking) {
            pty.send("x");
            sleep_ms(20);
        }
    });
    auto start = Clock::now();
    PortRead outcome = PORT_READ_DONE;
    std::string got;
    while (outcome == PORT_READ_DONE && ms_since(start) < 10000) {
        char buffer[4096];
        uint32_t count = sizeof buffer;
        outcome = port_read_chunk(port, buffer, &count);
        got.append(buffer, count);
    }
    talking = false;
    device.join();
    EXPECT_EQ(outcome, PORT_READ_ENDED_EARLY);
    EXPECT_GE(ms_since(start), 250);
    EXPECT_NE(got, "");
}

// Without a receive time-out, where a read waits for its whole count,
// only an early end "at once" ends it when the descriptor becomes
// readable.  A descriptor that is not readable, or not watched, ends
// nothing.
TEST_F(OpenedPort, EarlyEndFollowsItsDescriptorAndMode) {
    struct Case {
        int watched;
        int at_once;
        int readable;
        PortRead outcome;
        const char *got;
    };
    const Case cases[] = {
        {1, 1, 1, PORT_READ_ENDED_EARLY, ""},
        {1, 0, 1, PORT_READ_DONE, "abc"},
        {0, 1, 1, PORT_READ_DONE, "abc"},
        {1, 1, 0, PORT_READ_DONE, "abc"},
    };
    open_with(0, 2000);
    for (const Case &c : cases) {
        SCOPED_TRACE("watched " + std::to_string(c.watched) + " at once " +
                     std::to_string(c.at_once) + " readable " +
                     std::to_string(c.readable));
        ReadablePipe input;
        port_end_reads_on(c.watched ? input.ends[0] : -1, c.at_once);
        std::thread device([this, &input, &c] {
            sleep_ms(150);
            if (c.readable) input.fill();
            // What ends a read that nothing else ends, and what a read
            // that waits for its count gets.
            sleep_ms(150);
            pty.send("abc");
        });
        char buffer[3];
        uint32_t count = sizeof buffer;
        PortRead outcome = port_read_chunk(port, buffer, &count);
        device.join();
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(std::string(buffer, count), c.got);
        sleep_ms(50);  // what came after the end, dropped before the next
        port_purge(port);
    }
}

TEST_F(OpenedPort, OpeningEmptiesWhatWaitedBeforehand) {
    pty.send("stale");
    open_with(100, 2000);
    int ok;
    EXPECT_EQ(read_once(port, 4095, &ok), "");
    EXPECT_TRUE(ok);
}

TEST_F(OpenedPort, WritesReachTheDevice) {
    open_with(100, 2000);
    EXPECT_TRUE(port_write_text(port, "ATI\r"));
    EXPECT_TRUE(port_write_text(port, ""));
    EXPECT_EQ(pty.drain(), "ATI\r");
}

// A write that the tty takes in pieces (the device reads slowly) goes on
// until all of it is through.  The time-out leaves a busy machine room to
// run the device.
TEST_F(OpenedPort, LongWriteContinuesUntilAllIsWritten) {
    open_with(100, 1000);
    std::string text(200000, 'w');
    std::string received;
    std::thread device([&] {
        while (received.size() < text.size()) {
            std::string more = pty.drain(1000);
            if (more.empty()) break;
            received += more;
            sleep_ms(5);
        }
    });
    EXPECT_TRUE(port_write_text(port, text.c_str())) << strerror(errno);
    device.join();
    EXPECT_EQ(received.size(), text.size());
}

// The device never reads: once the kernel's buffer is full, a write runs
// into the transmit time-out and says so.
TEST_F(OpenedPort, WriteThatCannotGetThroughTimesOut) {
    open_with(100, 1);
    std::string block(1024, 'w');
    int written = 1;
    for (int i = 0; i < 1000 && written; i++) {
        written = port_write_text(port, block.c_str());
    }
    ASSERT_FALSE(written) << "the pty never filled up";
    EXPECT_EQ(errno, ETIMEDOUT);
    // The kernel moves bytes on between the pty's two buffers for a while
    // yet, so a little room may still open up; fill that too.
    Clock::time_point start;
    int refused = 0;
    for (int i = 0; i < 100000 && !refused; i++) {
        errno = 0;
        start = Clock::now();
        refused = !port_write_text(port, "x");
    }
    ASSERT_TRUE(refused) << "single bytes never stopped getting through";
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(ms_since(start), 5000);
}

// The transmit time-out counts from the last byte that moved, not from
// the start of the send: a device that stops reading fails the send about
// tx ms after the pty is full, however long the text.
TEST_F(OpenedPort, SendFailsWhenNothingMovesForTheTimeout) {
    open_with(100, 300);
    std::string text(100000, 'w');
    auto start = Clock::now();
    errno = 0;
    EXPECT_FALSE(port_write_text(port, text.c_str()));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(ms_since(start), 280);
    EXPECT_LT(ms_since(start), 6000);
}

// A device that reads a little now and then keeps a send alive that takes
// far longer than the time-out.  A pty wakes a blocked writer only once
// the device has read nearly all it holds, so between wake-ups the send
// sees progress only when its wait runs out and finds room: the device
// reads many times what frees room within each time-out, and a loaded
// machine that slows it down makes the send only longer.
TEST_F(OpenedPort, SlowReaderKeepsTheSendAlive) {
    const Millis tx = 1000;
    open_with(100, tx);
    std::string text(150000, 's');
    std::string received;
    std::thread device([&] {
        char bytes[512];
        while (received.size() < text.size()) {
            sleep_ms(20);
            struct pollfd ready = {pty.master, POLLIN, 0};
            if (poll(&ready, 1, 5000) <= 0) break;
            ssize_t n = read(pty.master, bytes, sizeof bytes);
            if (n <= 0) break;
            received.append(bytes, (size_t)n);
        }
    });
    auto start = Clock::now();
    EXPECT_TRUE(port_write_text(port, text.c_str())) << strerror(errno);
    long long took = ms_since(start);
    device.join();
    EXPECT_EQ(received, text);
    // About 5 s at 25 KB/s once the pty is full: the time-out did not
    // count from the start of the send.
    EXPECT_GT(took, 3 * tx) << "the pty took more at once than expected";
}

TEST_F(OpenedPort, HangUpDeliversGatheredBytesThenFails) {
    open_with(10000, 2000);
    std::thread device([this] {
        pty.send("last words");
        sleep_ms(300);
        pty.close_master();
    });
    auto start = Clock::now();
    int ok;
    std::string got = read_once(port, 4095, &ok);
    device.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, "last words");
    EXPECT_LT(ms_since(start), 8000) << "the hang-up did not end the read";

    errno = 0;
    EXPECT_EQ(read_once(port, 4095, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(errno, EIO);
    // Not a run of quiet reads afterwards either.
    errno = 0;
    read_once(port, 4095, &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(errno, 0);
    EXPECT_FALSE(port_write_text(port, "AT\r"));
    EXPECT_EQ(errno, EIO);
}

TEST_F(OpenedPort, ReadOfAHungUpTtyFailsAtOnce) {
    open_with(10000, 2000);
    pty.close_master();
    auto start = Clock::now();
    int ok;
    EXPECT_EQ(read_once(port, 4095, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(errno, EIO);
    EXPECT_LT(ms_since(start), 8000);
}

// A pseudo-terminal has no modem lines: the port still opens, but a DTR
// change fails with the system's reason.
TEST_F(OpenedPort, DtrChangeOnAPtyFailsWithTheSystemsReason) {
    open_with(100, 2000);
    errno = 0;
    EXPECT_FALSE(port_set_dtr(port, 0));
    EXPECT_EQ(errno, ENOTTY);
    errno = 0;
    EXPECT_FALSE(port_set_dtr(port, 1));
    EXPECT_EQ(errno, ENOTTY);
}

void set_handshake(int fd, bool on) {
    struct termios line;
    ASSERT_EQ(tcgetattr(fd, &line), 0);
    if (on)
        line.c_cflag |= CRTSCTS;
    else
        line.c_cflag &= ~(tcflag_t)CRTSCTS;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &line), 0);
}

// Whoever set the line's flow control, its own flags decide: with the
// handshake on, the driver owns RTS and a change is refused with a reason
// of the program's own (named once); with it off the change is tried,
// and a pty, which has no modem lines, refuses it as it does DTR.
TEST_F(OpenedPort, RtsChangeIsRefusedWhereTheHandshakeOwnsRts) {
    open_with(100, 2000);
    char reason[128];
    set_handshake(port, true);
    for (int on : {1, 0}) {
        errno = 0;
        EXPECT_FALSE(port_set_rts(port, on));
        describe_port_failure(errno, reason, sizeof reason);
        EXPECT_STREQ(reason, "RTS is under flow control") << "on=" << on;
    }
    describe_port_failure(EBUSY, reason, sizeof reason);
    EXPECT_STREQ(reason, strerror(EBUSY));
    set_handshake(port, false);
    errno = 0;
    EXPECT_FALSE(port_set_rts(port, 1));
    EXPECT_EQ(errno, ENOTTY);
}

// As "flow:" sets the line: only flow:rtscts gives RTS to the handshake.
// Without it the change is tried, and the pty refuses it as it does DTR.
TEST(PortRts, FlowRtsCtsAloneRefusesRtsChanges) {
    struct {
        FlowControl flow;
        bool refused;
    } cases[] = {{FLOW_DEFAULT, false},
                 {FLOW_NONE, false},
                 {FLOW_RTSCTS, true},
                 {FLOW_XONXOFF, false}};
    for (const auto &c : cases) {
        Pty pty;
        LineSettings line = {0, 0, 0, c.flow};
        PortHandle port =
            port_open_device(pty.path.c_str(), 57600, 100, 2000, &line);
        ASSERT_NE(port, 0) << strerror(errno);
        errno = 0;
        EXPECT_FALSE(port_set_rts(port, 0)) << "flow " << c.flow;
        char reason[128];
        describe_port_failure(errno, reason, sizeof reason);
        EXPECT_STREQ(reason, c.refused ? "RTS is under flow control"
                                       : strerror(ENOTTY))
            << "flow " << c.flow;
        port_close(port);
    }
}

// A pty takes a BREAK and does nothing with it; the text before it has
// reached the device by then.  A kernel without the calls that begin and
// end one times it itself, and skips it on a pty.
TEST_F(OpenedPort, BreakFollowsTheTextBeforeIt) {
    open_with(100, 2000);
    ASSERT_TRUE(port_write_text(port, "AT"));
    auto start = Clock::now();
    EXPECT_TRUE(port_send_break(port)) << strerror(errno);
    if (kernel_has_break_toggle(port)) {
        EXPECT_GE(ms_since(start), PORT_BREAK_MS);
    }
    EXPECT_EQ(pty.drain(0), "AT");
}

struct LineCase {
    const char *name;
    LineSettings line;
    tcflag_t cflag;  // of CSIZE, PARENB, PARODD, CMSPAR, CSTOPB, CRTSCTS
    tcflag_t iflag;  // of INPCK, IXON, IXOFF
};

class LineFormat : public testing::TestWithParam<LineCase> {
protected:
    Pty pty;
};

// Raw, with the format and flow control asked for; without them 8N1 and
// no flow control, the convention of serial tools here.  A pty keeps
// only 8 data bits without parity (below), so the other formats are seen
// on a real UART (tests/uart).
TEST_P(LineFormat, LineIsRawWithTheFormatAndFlowAsked) {
    const LineCase &c = GetParam();
    PortHandle port =
        port_open_device(pty.path.c_str(), 57600, 100, 2000, &c.line);
    ASSERT_NE(port, 0) << strerror(errno);
    struct termios line;
    ASSERT_EQ(tcgetattr(port, &line), 0);
    const tcflag_t cflags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    EXPECT_EQ(line.c_cflag & cflags, c.cflag);
    EXPECT_EQ(line.c_iflag & (INPCK | IXON | IXOFF), c.iflag);
    EXPECT_EQ(line.c_iflag & (IGNPAR | PARMRK | ICRNL | IXANY), 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&line), (speed_t)B57600);
    if (c.iflag & IXON) {
        EXPECT_EQ(line.c_cc[VSTART], 0x11);
        EXPECT_EQ(line.c_cc[VSTOP], 0x13);
    }
    port_close(port);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineFormat,
    testing::Values(
        LineCase{"NoneGiven", {0, 0, 0, FLOW_DEFAULT}, CS8, 0},
        LineCase{"FlowNone", {0, 0, 0, FLOW_NONE}, CS8, 0},
        LineCase{"RtsCts", {0, 0, 0, FLOW_RTSCTS}, CS8 | CRTSCTS, 0},
        LineCase{"XonXoff", {0, 0, 0, FLOW_XONXOFF}, CS8, IXON | IXOFF},
        LineCase{"EightNoneTwoRtsCts", {8, 'N', 2, FLOW_RTSCTS},
                 CS8 | CSTOPB | CRTSCTS, 0}),
    [](const testing::TestParamInfo<LineCase> &info) {
        return std::string(info.param.name);
    });

class ChangedFormat : public testing::TestWithParam<LineSettings> {
protected:
    Pty pty;
};

// A pty sets 8 data bits without parity whatever it is asked: a driver
// that changes the format, which is then refused, the port as found.
TEST_P(ChangedFormat, IsRefusedByNameAndTheLineIsLeftAsFound) {
    LineSettings line = GetParam();
    struct termios before;
    int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    errno = 0;
    EXPECT_EQ(port_open_device(pty.path.c_str(), 9600, 100, 2000, &line), 0);
    char reason[128];
    describe_port_failure(errno, reason, sizeof reason);
    char name[4];
    line_format_name(&line, name);
    EXPECT_EQ(std::string(reason),
              std::string("format ") + name + " not supported (Invalid argument)");
    expect_line_as(fd, before);
    // Named once: the next report is the plain reason again.
    describe_port_failure(EINVAL, reason, sizeof reason);
    EXPECT_STREQ(reason, strerror(EINVAL));
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Formats, ChangedFormat,
                         testing::Values(LineSettings{7, 'E', 1, FLOW_DEFAULT},
                                         LineSettings{5, 'N', 2, FLOW_NONE},
                                         LineSettings{8, 'M', 1, FLOW_RTSCTS}));

TEST_F(OpenedPort, PortIsHeldExclusivelyUntilClosed) {
    open_with(100, 2000);
    if (!kernel_has_exclusive_query(port)) GTEST_SKIP() << "no TIOCGEXCL";
    int other = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);  // root passes the lock; the flag is still visible
    int locked = 0;
    ASSERT_EQ(ioctl(other, TIOCGEXCL, &locked), 0);
    EXPECT_TRUE(locked);
    port_close(port);
    port = 0;
    ASSERT_EQ(ioctl(other, TIOCGEXCL, &locked), 0);
    EXPECT_FALSE(locked);
    close(other);
}

// Another descriptor of the pty, as a second program would hold it.
struct OtherOpen {
    int fd;
    explicit OtherOpen(const std::string &path)
        : fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~OtherOpen() {
        if (fd >= 0) close(fd);
    }
    int try_lock() const { return flock(fd, LOCK_EX | LOCK_NB) == 0; }
};

TEST_F(OpenedPort, PortIsLockedUntilClosed) {
    open_with(100, 2000);
    OtherOpen other(pty.path);
    ASSERT_GE(other.fd, 0);  // root passes TIOCEXCL, never the lock
    EXPECT_FALSE(other.try_lock());
    errno = 0;
    EXPECT_EQ(port_open_device(pty.path.c_str(), 57600, 100, 2000), 0);
    EXPECT_EQ(errno, EBUSY);
    port_close(port);
    port = 0;
    EXPECT_TRUE(other.try_lock());
}

// A program that opened the port first and claimed it, with the lock or
// with TIOCEXCL alone (which root passes), keeps it as it had it: neither
// its settings, nor what waits in the buffers, nor its claim are touched.
// Where the kernel cannot say that the port is claimed (no TIOCGEXCL),
// only the kernel's own refusal tells, which root passes.
TEST(PortOpen, PortHeldElsewhereIsRefusedAndLeftAlone) {
    for (int by_lock : {1, 0}) {
        SCOPED_TRACE(by_lock ? "flock" : "TIOCEXCL");
        Pty pty;
        OtherOpen holder(pty.path);
        if (!by_lock && !kernel_has_exclusive_query(holder.fd)) continue;
        if (by_lock)
            ASSERT_TRUE(holder.try_lock());
        else
            ASSERT_EQ(ioctl(holder.fd, TIOCEXCL), 0);
        struct termios before, after;
        memset(&before, 0, sizeof before);
        memset(&after, 0, sizeof after);
        ASSERT_EQ(tcgetattr(holder.fd, &before), 0);
        pty.send("for the holder\n");
        struct pollfd arrived = {holder.fd, POLLIN, 0};
        ASSERT_EQ(poll(&arrived, 1, 5000), 1);
        errno = 0;
        EXPECT_EQ(port_open_device(pty.path.c_str(), 115200, 100, 2000), 0);
        EXPECT_EQ(errno, EBUSY);
        ASSERT_EQ(tcgetattr(holder.fd, &after), 0);
        EXPECT_EQ(memcmp(&after, &before, sizeof before), 0);
        int waiting = 0;
        ASSERT_EQ(ioctl(holder.fd, FIONREAD, &waiting), 0);
        EXPECT_GT(waiting, 0) << "the holder's input was purged";
        int exclusive = 0;
        if (!kernel_has_exclusive_query(holder.fd)) continue;
        ASSERT_EQ(ioctl(holder.fd, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, !by_lock);
    }
}

// A port that the program opened gets its own settings back at close,
// so that a later program is not left with raw mode and CTS handshake;
// HUPCL stays as the port had it, either way.
TEST(PortOpen, OpenedPortGetsItsOwnSettingsBackAtClose) {
    for (int hang_up_at_close : {0, 1}) {
        SCOPED_TRACE(hang_up_at_close ? "HUPCL set" : "HUPCL clear");
        Pty pty;
        OtherOpen keeper(pty.path);  // keeps the settings alive between opens
        struct termios own;
        ASSERT_EQ(tcgetattr(keeper.fd, &own), 0);
        own.c_cflag &= ~(tcflag_t)(CRTSCTS | HUPCL);
        if (hang_up_at_close) own.c_cflag |= HUPCL;
        own.c_lflag |= ICANON | ECHO;
        cfsetispeed(&own, B9600);
        cfsetospeed(&own, B9600);
        ASSERT_EQ(tcsetattr(keeper.fd, TCSANOW, &own), 0);
        ASSERT_EQ(tcgetattr(keeper.fd, &own), 0);

        LineSettings rtscts = {0, 0, 0, FLOW_RTSCTS};
        PortHandle port =
            port_open_device(pty.path.c_str(), 115200, 100, 2000, &rtscts);
        ASSERT_NE(port, 0) << strerror(errno);
        struct termios during;
        ASSERT_EQ(tcgetattr(keeper.fd, &during), 0);
        EXPECT_NE(during.c_cflag & CRTSCTS, 0u);
        port_close(port);

        struct termios after;
        ASSERT_EQ(tcgetattr(keeper.fd, &after), 0);
        EXPECT_EQ(after.c_cflag, own.c_cflag);
        EXPECT_EQ(after.c_lflag, own.c_lflag);
        EXPECT_EQ(after.c_iflag, own.c_iflag);
        EXPECT_EQ(after.c_oflag, own.c_oflag);
        EXPECT_EQ(cfgetospeed(&after), (speed_t)B9600);
    }
}

// A rate that termios has no name for is still a rate of the line, where
// the kernel holds rates as numbers; elsewhere it is refused by name and
// the line is left as it was.  A named rate is set either way.
TEST(PortOpen, RatesWithoutANameAreSetWhereTheKernelCan) {
    for (uint32_t rate : {250000u, 74880u, 31250u, 12345u, 230400u}) {
        SCOPED_TRACE(rate);
        Pty pty;
        OtherOpen keeper(pty.path);
        struct termios before;
        ASSERT_EQ(tcgetattr(keeper.fd, &before), 0);
        bool named = rate == 230400u;
        bool settable = named || kernel_has_termios2(keeper.fd);
        errno = 0;
        PortHandle port = port_open_device(pty.path.c_str(), rate, 100, 2000);
        if (settable) {
            EXPECT_NE(port, 0) << strerror(errno);
            port_close(port);
            continue;
        }
        EXPECT_EQ(port, 0);
        char reason[128];
        describe_port_failure(errno, reason, sizeof reason);
        EXPECT_EQ(std::string(reason), "speed " + std::to_string(rate) +
                                           " not supported (" +
                                           strerror(EINVAL) + ")");
        expect_line_as(keeper.fd, before);
    }
}

TEST(PortFailure, ReasonIsTheSystemsText) {
    char reason[128];
    describe_port_failure(ENOENT, reason, sizeof reason);
    EXPECT_STREQ(reason, strerror(ENOENT));
}

// An interruption lasts for the rest of the process, so it is tried in a
// child, which answers with the number of the first check that failed.
int interrupted_waits(const std::string &path, int master) {
    PortHandle port = port_open_device(path.c_str(), 57600, 20000, 20000);
    if (port == 0) return 1;
    if (write(master, "gathered", 8) != 8) return 2;
    std::thread signal_handler([] {
        sleep_ms(300);
        port_interrupt();
    });
    auto start = Clock::now();
    int ok;
    std::string got = read_once(port, 4095, &ok);
    signal_handler.join();
    if (!ok || got != "gathered") return 3;   // delivered first
    if (ms_since(start) > 10000) return 4;    // not the 20 s time-out
    errno = 0;
    read_once(port, 4095, &ok);
    if (ok || errno != EINTR) return 5;       // then the interruption
    if (port_write_text(port, "AT\r") || errno != EINTR) return 6;
    if (port_set_dtr(port, 1) || errno != EINTR) return 7;
    if (port_set_rts(port, 1) || errno != EINTR) return 9;
    if (port_send_break(port) || errno != EINTR) return 10;
    start = Clock::now();
    port_pause(20000);
    if (ms_since(start) > 10000) return 8;
    port_close(port);
    return 0;
}

TEST(PortInterrupt, EveryWaitEndsAndGatheredBytesComeFirst) {
    Pty pty;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(interrupted_waits(pty.path, pty.master));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "check that failed";
}

TEST(PortOpen, MissingDeviceFailsWithTheSystemsReason) {
    errno = 0;
    EXPECT_EQ(port_open_device("/dev/no-such-tty", 57600, 250, 2000), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST(PortOpen, FileThatIsNoTtyFailsAndIsNotLeftOpen) {
    int before = dup(0);
    close(before);
    errno = 0;
    EXPECT_EQ(port_open_device("/dev/null", 57600, 250, 2000), 0);
    EXPECT_EQ(errno, ENOTTY);
    int after = dup(0);
    close(after);
    EXPECT_EQ(after, before) << "a descriptor was left open";
}

// With standard input closed the next descriptor would be 0, which
// stands for no port; the port must land above the standard streams.
TEST(PortOpen, PortNeverLandsOnAStandardStream) {
    Pty pty;
    int kept_stdin = dup(0);
    close(0);
    PortHandle port = port_open_device(pty.path.c_str(), 57600, 250, 2000);
    dup2(kept_stdin, 0);
    close(kept_stdin);
    EXPECT_GT(port, 2);
    port_close(port);
}

// An inherited descriptor, as "handle:" takes it over.
class InheritedPort : public ::testing::Test {
protected:
    Pty pty;
    int fd = -1;
    struct termios own;
    int own_flags = 0;

    void SetUp() override {
        fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(tcgetattr(fd, &own), 0);
        own.c_cflag = (own.c_cflag & ~(tcflag_t)CSIZE) | CS7 | PARENB;
        own.c_iflag |= IXON | ICRNL;
        own.c_lflag |= ICANON | ECHO;
        cfsetispeed(&own, B9600);
        cfsetospeed(&own, B9600);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &own), 0);
        ASSERT_EQ(tcgetattr(fd, &own), 0);
        own_flags = fcntl(fd, F_GETFL);
    }
    void TearDown() override { close(fd); }

    void expect_own_settings() {
        expect_line_as(fd, own);
        EXPECT_EQ(fcntl(fd, F_GETFL), own_flags);
    }
};

TEST_F(InheritedPort, SettingsComeBackAfterTheRun) {
    port_save_state(fd);
    ASSERT_TRUE(port_setup(fd, 115200, 100, 2000));
    struct termios line;
    ASSERT_EQ(tcgetattr(fd, &line), 0);
    EXPECT_EQ(cfgetospeed(&line), (speed_t)B115200);
    EXPECT_EQ(line.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_EQ(line.c_lflag & ICANON, 0u);
    EXPECT_TRUE(port_write_text(fd, "AT\r"));
    EXPECT_EQ(pty.drain(), "AT\r");
    port_restore_state(fd);
    expect_own_settings();
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor was closed";
}

TEST_F(InheritedPort, BaudZeroKeepsTheSpeed) {
    port_save_state(fd);
    ASSERT_TRUE(port_setup(fd, 0, 100, 2000));
    struct termios line;
    ASSERT_EQ(tcgetattr(fd, &line), 0);
    EXPECT_EQ(cfgetospeed(&line), (speed_t)B9600);
    EXPECT_EQ(cfgetispeed(&line), (speed_t)B9600);
    port_restore_state(fd);
    expect_own_settings();
}

TEST_F(InheritedPort, SetupOfAClosedDescriptorFails) {
    errno = 0;
    EXPECT_FALSE(port_setup(999, 0, 100, 2000));
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
