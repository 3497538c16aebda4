// send_line against a recording port, held against a model of the line
// language.  The first input byte picks with its low three bits a failure
// to play (none, the nth write, DTR change, RTS change or BREAK), with its
// top bit send_plain_line instead (commands:0), with bit 5 otherwise the
// sequences of commands:2 as well, and with bit 6 a line sent in pieces,
// as the driver sends a line longer than its buffer; the second byte its
// n, and the length of the pieces; the rest, up to the first zero byte,
// is the line as read: at most 127 bytes whole, at most LONG_LINE_MAX in
// pieces.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_port.h"
#include "models/line_model.h"
#include "send_line.h"
#include "sercon.h"  // LINE_READ_MAX

namespace {

void fail(const char *what, const std::string &line) {
    fprintf(stderr, "send_line: %s; line:", what);
    for (unsigned char c : line) fprintf(stderr, " %02x", c);
    fputc('\n', stderr);
    abort();
}

bool is_write(const std::string &event) {
    return event.compare(0, 6, "write:") == 0;
}
bool is_dtr(const std::string &event) {
    return event.compare(0, 4, "dtr:") == 0;
}
bool is_rts(const std::string &event) {
    return event.compare(0, 4, "rts:") == 0;
}

// The model's operations cut after the one the script makes fail; false
// when the line never gets that far.
bool cut_at_failure(std::vector<std::string> *events,
                    const fake_port::Script &script) {
    int writes = 0, dtr_changes = 0, rts_changes = 0, breaks = 0;
    for (size_t i = 0; i < events->size(); i++) {
        const std::string &event = (*events)[i];
        if ((is_write(event) && ++writes == script.fail_write_number) ||
            (is_dtr(event) && ++dtr_changes == script.fail_dtr_number) ||
            (is_rts(event) && ++rts_changes == script.fail_rts_number) ||
            (event == "break" && ++breaks == script.fail_break_number)) {
            events->resize(i + 1);
            return true;
        }
    }
    return false;
}

fake_port::Script script_from(uint8_t mode, uint8_t number) {
    fake_port::Script script;
    int n = number % 8 + 1;
    switch (mode & 0x07) {
    case 1: script.fail_write_number = n; break;
    case 2: script.fail_dtr_number = n; break;
    case 3: script.fail_rts_number = n; break;
    case 4: script.fail_break_number = n; break;
    }
    return script;
}

// What went out in order, with the writes between two other operations
// joined: how a line in pieces splits its text into writes is its own.
std::vector<std::string> joined_writes(const std::vector<std::string> &events) {
    std::vector<std::string> joined;
    for (const std::string &event : events) {
        if (is_write(event) && !joined.empty() && is_write(joined.back()))
            joined.back() += event.substr(6);
        else
            joined.push_back(event);
    }
    return joined;
}

enum { LONG_LINE_MAX = 400 };

// A run of white space at the line's end longer than the sender holds is
// sent as it stands, which the model of the whole line does not do.
bool ends_in_long_white_run(const std::string &line) {
    size_t run = 0;
    for (size_t i = line.size(); i > 0 && strchr(" \t\n\v\f\r", line[i - 1]); i--)
        run++;
    return run > HELD_WHITE_SPACE_MAX;
}

// Sends `line` in pieces of `piece_length` through buffers of exactly the
// promised room, the last piece ending the line.
int send_in_pieces(const std::string &line, size_t piece_length, int commands) {
    LineSend send;
    line_send_start(&send, 7, (LineLanguage)commands);
    size_t at = 0;
    for (;;) {
        size_t length = std::min(piece_length, line.size() - at);
        char *piece = (char *)malloc(length + 2);
        memcpy(piece, line.data() + at, length);
        piece[length] = 0;
        at += length;
        int last = at == line.size();
        int sent = last ? line_send_end(&send, piece) : line_send_piece(&send, piece);
        free(piece);
        if (!sent || last) return sent;
    }
}

void check_writes(const std::vector<std::string> &events,
                  const std::string &line, size_t room) {
    size_t total = 0;
    for (const std::string &event : events) {
        if (!is_write(event)) continue;
        size_t length = event.size() - 6;
        if (length == 0) fail("an empty write", line);
        total += length;
    }
    // What goes out is the line's own bytes and at most one added CR.
    if (total > room) fail("more written than the line holds", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    fake_port::Script script = script_from(data[0], data[1]);
    bool plain = (data[0] & 0x80) != 0;
    bool in_pieces = (data[0] & 0x40) != 0;
    int commands = plain ? 0 : (data[0] & 0x20) != 0 ? 2 : 1;
    size_t length = strnlen((const char *)data + 2, size - 2);
    size_t longest = in_pieces ? LONG_LINE_MAX : LINE_READ_MAX;
    if (length > longest) length = longest;
    std::string line((const char *)data + 2, length);
    std::vector<std::string> expected =
        commands == 0   ? model_plain_line(line)
        : commands == 2 ? model_extended_line(line)
                        : model_line(line);

    if (in_pieces) {
        if (ends_in_long_white_run(line)) return 0;
        // Where the writes fall differs from the model's; a failing DTR
        // or RTS change or BREAK cuts both at the same place.
        script.fail_write_number = 0;
        fake_port::reset(script);
        int sent = send_in_pieces(line, 1 + data[1] % LINE_READ_MAX, commands);
        bool fails = cut_at_failure(&expected, script);
        const std::vector<std::string> &events = fake_port::events();
        check_writes(events, line, length + 1);
        if (joined_writes(events) != joined_writes(expected))
            fail("operations in pieces differ from the model", line);
        if (!sent != fails) fail("wrong result in pieces", line);
        return 0;
    }

    // Exactly the room the sender is promised: the line, one more byte
    // and the terminator.  Anything past it is the sanitizer's to catch.
    char *buffer = (char *)malloc(length + 2);
    memcpy(buffer, line.data(), length);
    buffer[length] = 0;

    fake_port::reset(script);
    int sent = commands == 0   ? send_plain_line(7, buffer)
               : commands == 2 ? send_line_extended(7, buffer)
                               : send_line(7, buffer);
    bool fails = cut_at_failure(&expected, script);

    const std::vector<std::string> &events = fake_port::events();
    check_writes(events, line, length + 1);
    if (events != expected) fail("operations differ from the model", line);
    if (!sent != fails) fail("wrong result", line);
    free(buffer);
    return 0;
}
