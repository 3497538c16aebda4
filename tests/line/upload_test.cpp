/*
 * Checks upload requests, the CRC, progress text and an abandoned XMODEM transfer without a real
 * port. The first three tests are tables or direct calls on single functions. The last one runs
 * upload_file whole: a temporary file supplies the data, fake_port plays scripted receiver answers
 * and records what is written, and two callbacks share one Abandon through the watch's context
 * pointer. The fake port has to be reset with its script before the upload, and its record is read
 * afterwards.
 */
#include "upload.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fake_port.h"

namespace {

using fake_port::chunk;

// Where `read` is 0, `file` and `command` are null; the loop moves on before comparing them.
struct RequestCase {
    const char *line;
    int read;
    UploadProtocol protocol;
    int small_blocks;
    const char *file;
    const char *command;
};

TEST(UploadRequest, ReadsProtocolFileAndCommand) {
    const RequestCase cases[] = {
        {"ymodem kernel.img", 1, UPLOAD_YMODEM, 0, "kernel.img", ""},
        {"  xmodem-128\tboot.bin  loadx 0x80000 \n", 1, UPLOAD_XMODEM, 1,
         "boot.bin", "loadx 0x80000"},
        {"ymodem-128 a.bin loady ~v^|`\\", 1, UPLOAD_YMODEM, 1, "a.bin",
         "loady ~v^|`\\"},
        {"xmodem", 0, UPLOAD_XMODEM, 0, 0, 0},
        {"xmodem  \n", 0, UPLOAD_XMODEM, 0, 0, 0},
        {"zmodem a.bin", 0, UPLOAD_XMODEM, 0, 0, 0},
        {"XMODEM a.bin", 0, UPLOAD_XMODEM, 0, 0, 0},
        {"xmodem-1k a.bin", 0, UPLOAD_XMODEM, 0, 0, 0},
    };
    for (const RequestCase &c : cases) {
        // The parser takes a mutable pointer, so the literal is copied into a string that lasts
        // until this turn's checks are done.
        std::string text = c.line;
        UploadRequest request = {};
        ASSERT_EQ(read_upload_request(&text[0], &request), c.read) << c.line;
        if (!c.read) continue;
        EXPECT_EQ(request.protocol, c.protocol) << c.line;
        EXPECT_EQ(request.small_blocks, c.small_blocks) << c.line;
        EXPECT_STREQ(request.file_name, c.file) << c.line;
        // The command is delimited by its length, not a terminator: in the second case 13 bytes,
        // without the trailing space and line feed.
        EXPECT_EQ(std::string(request.command, request.command_length),
                  c.command) << c.line;
    }
}

// The check values the protocols' documents give for "123456789".
TEST(UploadCrc, IsCrc16Xmodem) {
    // The array holds ten bytes with its terminator; passing 9 keeps that zero out of the CRC.
    const unsigned char text[] = "123456789";
    EXPECT_EQ(upload_crc16(text, 9), 0x31C3);
    EXPECT_EQ(upload_crc16(text, 0), 0);
}

TEST(UploadProgress, NamesBytesRateAndTimeLeft) {
    // KB means 1000 bytes, the rate is cut to one decimal and the time left is rounded up. For
    // 12288 bytes in 1000 ms, 12.288 shows as 12.2, and the remaining 53248 bytes need 4.33 s,
    // shown as 5.
    struct {
        uint32_t sent, total, elapsed_ms;
        const char *shown;
    } cases[] = {
        {0, 65536, 0, "0 of 65536 bytes"},
        {1024, 65536, 0, "1024 of 65536 bytes"},
        {12288, 65536, 1000, "12288 of 65536 bytes, 12.2 KB/s, 5 s left"},
        {65536, 65536, 6000, "65536 of 65536 bytes, 10.9 KB/s, 0 s left"},
        // A rate below a byte a second names no time left it cannot know.
        {0, 100, 5000, "0 of 100 bytes"},
        // Past 32 bits of milliseconds times bytes, and past 70 minutes.
        {4000000000u, 4294967295u, 400000, "4000000000 of 4294967295 bytes, "
                                           "10000.0 KB/s, 30 s left"},
        {100000000, 200000000, 5000000, "100000000 of 200000000 bytes, "
                                        "20.0 KB/s, 5000 s left"},
    };
    for (const auto &c : cases) {
        char room[64];
        EXPECT_STREQ(describe_progress(room, sizeof room, c.sent, c.total,
                                       c.elapsed_ms),
                     c.shown);
    }
    // Eight bytes hold seven characters and the terminator, so the text is cut short.
    char small[8];
    EXPECT_STREQ(describe_progress(small, sizeof small, 12288, 65536, 1000),
                 "12288 o");
}

// The user abandons from a console: between blocks the watch is asked,
// and the receiver is told to stop with CANs.
struct Abandon {
    int asked = 0;
    int after = 0;
    std::string progress;
};

int abandon_when_asked(void *context) {
    Abandon *abandon = (Abandon *)context;
    // Counts before comparing: with `after` at 2, the first two calls return 0 and the third
    // returns 1.
    return ++abandon->asked > abandon->after;
}

void note_progress(void *context, uint32_t sent, uint32_t total) {
    Abandon *abandon = (Abandon *)context;
    abandon->progress += std::to_string(sent) + "/" + std::to_string(total) + " ";
}

TEST(Upload, AbandonedAtTheConsoleTellsTheReceiverToStop) {
    // mkstemp writes the real name over the X's, so this must be a writable array.
    char name[] = "/tmp/sercon-upload-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // 300 bytes need three 128-byte blocks, so data is still unsent when the upload is abandoned
    // after two.
    std::string data(300, 'x');
    ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
    close(fd);

    fake_port::Script script;
    // "C" asks for CRC mode, and 0x06 is an ACK.
    script.reads = {chunk("C"), chunk("\x06"), chunk("\x06")};
    fake_port::reset(script);
    ResponseReader reader;
    response_init(&reader);
    UploadRequest request = {};
    request.file_name = name;
    request.protocol = UPLOAD_XMODEM;
    request.small_blocks = 1;
    request.answer_wait_ms = 1000;
    Abandon abandon;
    // Asked before the start and before each answer: the first block's
    // ACK comes, the second block's is never read.
    abandon.after = 2;
    UploadWatch watch = {note_progress, abandon_when_asked, &abandon, 0};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(upload_file(7, &reader, 0, &request, &watch), 0);
    std::string reported = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // Removed ahead of the checks below, so a failing one leaves no file behind.
    remove(name);
    EXPECT_EQ(reported, "Error uploading " + std::string(name) + ": abandoned\n");
    // Progress counts acknowledged bytes: the second block was written but is not reported.
    EXPECT_EQ(abandon.progress, "128/300 ");
    std::string written = fake_port::written();
    // Two 128-byte blocks with CRCs,
    // then the CANs.
    ASSERT_EQ(written.size(), 2 * 133 + 8u);
    // A block is 3 header bytes, 128 data bytes and 2 CRC bytes, 133 in all. The header's number
    // and its complement add up to 0xff, as in 0x02 and 0xfd.
    EXPECT_EQ(written.substr(0, 3), "\x01\x01\xfe");
    EXPECT_EQ(written.substr(133, 3), "\x01\x02\xfd");
    EXPECT_EQ(written.substr(2 * 133), std::string(8, '\x18'));
}

}  // namespace
