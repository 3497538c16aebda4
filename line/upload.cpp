#include "upload.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "report.h"
#include "white_space.h"

enum {
    SOH = 0x01,  // a block of 128 bytes follows
    STX = 0x02,  // a block of 1024
    EOT = 0x04,
    ACK = 0x06,
    NAK = 0x15,  // the receiver asks for a checksum, or for the block again
    CAN = 0x18,
    CRC_START = 'C',  // the receiver asks for CRCs
    PADDING = 0x1A,   // fills the last block, as CP/M's end of file
    SMALL_BLOCK = 128,
    LARGE_BLOCK = 1024,
    // The receiver's answers a block may get before the transfer fails.
    RETRY_LIMIT = 10,
    // Answers waited for in a row without a byte before the receiver
    // counts as gone.
    QUIET_LIMIT = 2,
    START_WAITS = 6,
    // lrzsz's rb leaves at the batch's closing header without the ACK
    // that the protocol asks for: the file has been taken by then, and
    // this long without an answer ends the batch as well.
    CLOSING_WAIT_MS = 1000,
    // Receivers stop at two CANs in a row; a few more are sent so that
    // one lost on the line still leaves two.
    CANS_SENT = 8
};

static int word_is(const char *word, size_t length, const char *text) {
    return strlen(text) == length && memcmp(word, text, length) == 0;
}

static char *skip_white_space(char *text) {
    while (*text != 0 && is_white_space(*text)) text++;
    return text;
}

static char *skip_word(char *text) {
    while (*text != 0 && !is_white_space(*text)) text++;
    return text;
}

static int read_protocol(const char *word, size_t length,
                         UploadRequest *request) {
    static const struct {
        const char *word;
        UploadProtocol protocol;
        int small_blocks;
    } protocols[] = {{"xmodem", UPLOAD_XMODEM, 0},
                     {"xmodem-128", UPLOAD_XMODEM, 1},
                     {"ymodem", UPLOAD_YMODEM, 0},
                     {"ymodem-128", UPLOAD_YMODEM, 1}};
    for (const auto &known : protocols) {
        if (!word_is(word, length, known.word)) continue;
        request->protocol = known.protocol;
        request->small_blocks = known.small_blocks;
        return 1;
    }
    return 0;
}

int read_upload_request(char *text, UploadRequest *request) {
    char *word = skip_white_space(text);
    char *end = skip_word(word);
    if (!read_protocol(word, (size_t)(end - word), request)) return 0;
    char *name = skip_white_space(end);
    end = skip_word(name);
    if (end == name) return 0;
    char *command = skip_white_space(end);
    *end = 0;
    request->file_name = name;
    size_t length = strlen(command);
    while (length > 0 && is_white_space(command[length - 1])) length--;
    request->command = command;
    request->command_length = length;
    return 1;
}

uint16_t upload_crc16(const unsigned char *bytes, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; i++) {
        crc = (uint16_t)(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; bit++)
            crc = (uint16_t)(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// ---- the transfer ----

// One upload under way.
struct Upload {
    PortHandle port;
    const UploadRequest *request;
    const UploadWatch *watch;
    FILE *file;
    uint32_t size;
    uint32_t sent;
    int crc;        // the receiver asked for CRCs
    uint8_t number;  // of the block being sent
    const char *failure;  // what happened, for the report
    int started;           // the receiver asked for the first block
    int receiver_stopped;  // it cancelled: no CAN is due
    // Header, number, its complement, data, two CRC bytes.
    unsigned char block[3 + LARGE_BLOCK + 2];
    size_t block_length;
};

static int fail(Upload *upload, const char *what) {
    upload->failure = what;
    return 0;
}

static int write_bytes(Upload *upload, const void *bytes, size_t length) {
    if (port_write_bytes(upload->port, bytes, length)) return 1;
    upload->failure = 0;  // the port's own reason, reported as such
    return 0;
}

static int user_abandoned(const Upload *upload) {
    if (port_interrupted()) return 1;
    const UploadWatch *watch = upload->watch;
    return watch != 0 && watch->abandoned != 0 &&
           watch->abandoned(watch->context);
}

// What the receiver answered: one of ACK, NAK, CRC_START, or CAN for a
// cancel (two in a row), or 0 for none within the wait.  Other bytes are
// dropped.
enum { NO_ANSWER = 0, ABANDONED = -1, PORT_FAILED = -2, ANSWER_ENDED = -3 };

static int next_answer(Upload *upload, ResponseReader *text_reader) {
    char bytes[1];
    int cans = 0;
    for (;;) {
        if (user_abandoned(upload)) return ABANDONED;
        uint32_t count = sizeof bytes;
        PortRead read = port_read_chunk(upload->port, bytes, &count);
        if (read == PORT_READ_FAILED) {
            upload->failure = 0;
            return PORT_FAILED;
        }
        if (count == 0) {
            if (read == PORT_READ_ENDED_EARLY) continue;
            return NO_ANSWER;
        }
        unsigned char byte = (unsigned char)bytes[0];
        if (byte == CAN) {
            if (++cans == 2) return CAN;
            continue;
        }
        cans = 0;
        if (byte == ACK || byte == NAK || byte == CRC_START) return byte;
        // Before the start the receiver's own text, such as a boot
        // loader's "## Ready for binary", is the answer's to print.
        if (text_reader == 0) continue;
        ResponseOutcome fed = response_feed(text_reader, bytes, 1);
        if (fed == RESPONSE_OUTPUT_FAILED) {
            upload->failure = 0;
            return PORT_FAILED;
        }
        // The receiver's prompt (a command it refused) before any start.
        if (fed == RESPONSE_COMPLETE) return ANSWER_ENDED;
    }
}

// Waits for the receiver to ask for a block (or the file's header): NAK
// for a checksum, "C" for CRCs.
static int await_start(Upload *upload, ResponseReader *text_reader) {
    for (int waits = 0; waits < START_WAITS;) {
        int answer = next_answer(upload, text_reader);
        if (answer == NO_ANSWER) {
            waits++;
            continue;
        }
        if (answer == CAN) {
            upload->receiver_stopped = 1;
            return fail(upload, "cancelled by the receiver");
        }
        if (answer == ABANDONED) return fail(upload, "abandoned");
        if (answer == PORT_FAILED) return 0;
        if (answer == ANSWER_ENDED) break;
        if (answer == NAK || answer == CRC_START) {
            upload->crc = answer == CRC_START;
            upload->started = 1;
            return 1;
        }
    }
    return fail(upload, "the receiver did not start");
}

// Frames the block in upload->block: header, number, data (already in
// place, `length` of it), check.
static void frame_block(Upload *upload, size_t data_length) {
    unsigned char *block = upload->block;
    block[0] = data_length == LARGE_BLOCK ? STX : SOH;
    block[1] = upload->number;
    block[2] = (unsigned char)~upload->number;
    unsigned char *data = block + 3;
    size_t length = 3 + data_length;
    if (upload->crc) {
        uint16_t crc = upload_crc16(data, data_length);
        block[length++] = (unsigned char)(crc >> 8);
        block[length++] = (unsigned char)crc;
    } else {
        unsigned char sum = 0;
        for (size_t i = 0; i < data_length; i++) sum = (unsigned char)(sum + data[i]);
        block[length++] = sum;
    }
    upload->block_length = length;
}

static int refused_too_often(Upload *upload) {
    return fail(upload, upload->number == 0 && upload->request->protocol ==
                                                   UPLOAD_YMODEM
                            ? "the receiver refused the file's header"
                            : "the receiver refused a block too often");
}

// Sends `bytes` (a block, or EOT) until the receiver takes it.
static int send_until_taken(Upload *upload, const void *bytes, size_t length) {
    int quiet = 0;
    for (int tries = 0; tries < RETRY_LIMIT; tries++) {
        if (!write_bytes(upload, bytes, length)) return 0;
        int answer;
        // A "C" or NAK left from the start asks for nothing now.
        do answer = next_answer(upload, 0);
        while (answer == CRC_START);
        if (answer == ACK) return 1;
        if (answer == CAN) {
            upload->receiver_stopped = 1;
            return fail(upload, "cancelled by the receiver");
        }
        if (answer == ABANDONED) return fail(upload, "abandoned");
        if (answer == PORT_FAILED) return 0;
        quiet = answer == NO_ANSWER ? quiet + 1 : 0;
        if (quiet == QUIET_LIMIT)
            return fail(upload, "the receiver went quiet");
    }
    return refused_too_often(upload);
}

static size_t block_size(const Upload *upload, uint32_t left) {
    if (!upload->crc || upload->request->small_blocks) return SMALL_BLOCK;
    // The last bytes go in a small block where they fit one: less padding.
    return left > SMALL_BLOCK ? LARGE_BLOCK : SMALL_BLOCK;
}

static int read_block(Upload *upload, size_t size, size_t *got) {
    unsigned char *data = upload->block + 3;
    *got = fread(data, 1, size, upload->file);
    if (*got < size && ferror(upload->file))
        return fail(upload, strerror(errno));
    memset(data + *got, PADDING, size - *got);
    return 1;
}

static void note_progress(Upload *upload) {
    const UploadWatch *watch = upload->watch;
    if (watch != 0 && watch->progress != 0)
        watch->progress(watch->context, upload->sent, upload->size);
}

static int send_data(Upload *upload) {
    upload->number = 1;
    while (upload->sent < upload->size) {
        size_t size = block_size(upload, upload->size - upload->sent);
        size_t got;
        if (!read_block(upload, size, &got)) return 0;
        if (got == 0) return fail(upload, "the file ended early");
        frame_block(upload, size);
        if (!send_until_taken(upload, upload->block, upload->block_length))
            return 0;
        upload->sent += (uint32_t)got;
        upload->number++;
        note_progress(upload);
    }
    static const unsigned char eot[] = {EOT};
    // Some receivers refuse the first EOT to be sure of it.
    return send_until_taken(upload, eot, sizeof eot);
}

// The part of the name after its folders, as YMODEM's header carries it.
static const char *last_part(const char *name) {
    const char *part = name;
    for (const char *at = name; *at != 0; at++)
        if (*at == '/' || *at == '\\' || *at == ':') part = at + 1;
    return part;
}

static size_t put_decimal(char *room, uint32_t value) {
    char digits[10];
    size_t count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < count; i++) room[i] = digits[count - 1 - i];
    return count;
}

// Block 0: the name and the size, or empty for the end of the batch.
static int frame_header(Upload *upload, const char *name) {
    char *data = (char *)upload->block + 3;
    memset(data, 0, SMALL_BLOCK);
    if (name != 0) {
        size_t length = strlen(name);
        // The name, a zero, the size in decimal, " 0" and a zero must fit.
        if (length + 14 > SMALL_BLOCK)
            return fail(upload, "name too long for YMODEM");
        memcpy(data, name, length);
        char *size = data + length + 1;
        size += put_decimal(size, upload->size);
        // A modification time of 0 is "unknown": the receiver keeps its
        // own, where without one lrzsz's rb makes up a time.
        memcpy(size, " 0", 2);
    }
    upload->number = 0;
    frame_block(upload, SMALL_BLOCK);
    return 1;
}

static int send_header(Upload *upload, const char *name) {
    return frame_header(upload, name) &&
           send_until_taken(upload, upload->block, upload->block_length);
}

// The empty header that ends the batch, answered with an ACK or silence.
static int close_batch(Upload *upload) {
    if (!port_read_promptly(upload->port, CLOSING_WAIT_MS)) {
        upload->failure = 0;
        return 0;
    }
    for (int tries = 0; tries < RETRY_LIMIT; tries++) {
        if (!write_bytes(upload, upload->block, upload->block_length)) return 0;
        int answer;
        do answer = next_answer(upload, 0);
        while (answer == CRC_START);
        if (answer == ACK || answer == NO_ANSWER) return 1;
        if (answer == CAN) return 1;  // it has the file and is gone
        if (answer == ABANDONED) return fail(upload, "abandoned");
        if (answer == PORT_FAILED) return 0;
    }
    return refused_too_often(upload);
}

static int send_ymodem(Upload *upload) {
    if (!send_header(upload, last_part(upload->request->file_name))) return 0;
    if (!await_start(upload, 0)) return 0;
    if (!send_data(upload)) return 0;
    // The receiver asks for the next file; an empty header ends the batch.
    if (!await_start(upload, 0)) return 0;
    upload->crc = 1;
    frame_header(upload, 0);
    return close_batch(upload);
}

static void tell_receiver_to_stop(Upload *upload) {
    unsigned char cans[CANS_SENT];
    memset(cans, CAN, sizeof cans);
    port_write_bytes(upload->port, cans, sizeof cans);
}

static int open_file(Upload *upload) {
    upload->file = fopen(upload->request->file_name, "rb");
    if (upload->file == 0) return fail(upload, strerror(errno));
    // A read that fails (a folder) fails before anything is sent.
    unsigned char first;
    if (fread(&first, 1, 1, upload->file) == 0 && ferror(upload->file))
        return fail(upload, strerror(errno));
    long size = -1;
    if (fseek(upload->file, 0, SEEK_END) == 0) size = ftell(upload->file);
    if (size < 0 || fseek(upload->file, 0, SEEK_SET) != 0)
        return fail(upload, strerror(errno));
    if ((unsigned long)size > 0xFFFFFFFFul) return fail(upload, "file too large");
    upload->size = (uint32_t)size;
    return 1;
}

static int send_command(Upload *upload) {
    const UploadRequest *request = upload->request;
    if (request->command == 0 || request->command_length == 0) return 1;
    return write_bytes(upload, request->command, request->command_length) &&
           write_bytes(upload, "\r", 1);
}

static int transfer(Upload *upload, ResponseReader *reader) {
    if (!await_start(upload, reader)) return 0;
    if (upload->request->protocol == UPLOAD_YMODEM) {
        if (!upload->crc) upload->crc = 1;  // YMODEM's header has a CRC
        return send_ymodem(upload);
    }
    return send_data(upload);
}

// A signal that ended the run is no failure of the upload.
static void report_failure(const Upload *upload) {
    if (port_interrupted()) return;
    if (upload->failure != 0)
        report_upload_error(upload->request->file_name, upload->failure);
    else
        report_port_error("Error sending to");
}

int upload_file(PortHandle port, ResponseReader *reader,
                const ResponseEnds *ends, const UploadRequest *request,
                const UploadWatch *watch) {
    Upload upload;
    memset(&upload, 0, sizeof upload);
    upload.port = port;
    upload.request = request;
    upload.watch = watch;
    int done = open_file(&upload);
    if (done) {
        if (!response_start(reader, ends)) return 0;
        done = port_read_promptly(port, request->answer_wait_ms) &&
               send_command(&upload);
        if (!done) upload.failure = 0;
        if (done) {
            done = transfer(&upload, reader);
            // A receiver that never asked has nothing to stop.
            if (!done && upload.started && !upload.receiver_stopped)
                tell_receiver_to_stop(&upload);
        }
    }
    if (upload.file != 0) fclose(upload.file);
    if (watch != 0 && watch->ended != 0) watch->ended(watch->context);
    if (!done) report_failure(&upload);
    return done;
}

// ---- progress ----

static size_t put_text(char *room, const char *text) {
    size_t length = strlen(text);
    memcpy(room, text, length);
    return length;
}

// In 32 bits, which the DOS build divides without help: whole
// milliseconds up to some 70 minutes, then whole seconds.
static uint32_t bytes_a_second(uint32_t sent, uint32_t elapsed_ms) {
    if (elapsed_ms >= 4000000u) return sent / (elapsed_ms / 1000);
    if (elapsed_ms == 0) return 0;
    return sent / elapsed_ms * 1000 + sent % elapsed_ms * 1000 / elapsed_ms;
}

const char *describe_progress(char *room, size_t size, uint32_t sent,
                              uint32_t total, uint32_t elapsed_ms) {
    char text[80];
    size_t at = put_decimal(text, sent);
    at += put_text(text + at, " of ");
    at += put_decimal(text + at, total);
    at += put_text(text + at, " bytes");
    uint32_t rate = bytes_a_second(sent, elapsed_ms);
    if (rate != 0) {
        at += put_text(text + at, ", ");
        at += put_decimal(text + at, rate / 1000);
        text[at++] = '.';
        text[at++] = (char)('0' + rate / 100 % 10);
        at += put_text(text + at, " KB/s, ");
        uint32_t left = total - sent;
        at += put_decimal(text + at, left / rate + (left % rate != 0));
        at += put_text(text + at, " s left");
    }
    if (at >= size) at = size - 1;
    memcpy(room, text, at);
    room[at] = 0;
    return room;
}
