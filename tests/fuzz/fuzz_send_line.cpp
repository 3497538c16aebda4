// send_line against a recording port, held against a model of the line
// language.  The first input byte picks a failure to play (none, the nth
// write, the nth DTR change), and with its top bit send_plain_line instead
// (commands:0), with the next bit send_line_extended (commands:2); the
// second its n; the rest, up to the first zero byte and
// at most 127 bytes, is the line as the driver reads it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

// The model's operations cut after the one the script makes fail; false
// when the line never gets that far.
bool cut_at_failure(std::vector<std::string> *events,
                    const fake_port::Script &script) {
    int writes = 0, dtr_changes = 0;
    for (size_t i = 0; i < events->size(); i++) {
        const std::string &event = (*events)[i];
        if ((is_write(event) && ++writes == script.fail_write_number) ||
            (is_dtr(event) && ++dtr_changes == script.fail_dtr_number)) {
            events->resize(i + 1);
            return true;
        }
    }
    return false;
}

fake_port::Script script_from(uint8_t mode, uint8_t number) {
    fake_port::Script script;
    int n = number % 8 + 1;
    if (mode % 3 == 1) script.fail_write_number = n;
    if (mode % 3 == 2) script.fail_dtr_number = n;
    return script;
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
    size_t length = strnlen((const char *)data + 2, size - 2);
    if (length > LINE_READ_MAX) length = LINE_READ_MAX;
    std::string line((const char *)data + 2, length);

    // Exactly the room the sender is promised: the line, one more byte
    // and the terminator.  Anything past it is the sanitizer's to catch.
    char *buffer = (char *)malloc(length + 2);
    memcpy(buffer, line.data(), length);
    buffer[length] = 0;

    fake_port::reset(script);
    bool plain = (data[0] & 0x80) != 0;
    bool extended = !plain && (data[0] & 0x40) != 0;
    int sent = plain      ? send_plain_line(7, buffer)
               : extended ? send_line_extended(7, buffer)
                          : send_line(7, buffer);
    std::vector<std::string> expected =
        plain      ? model_plain_line(line)
        : extended ? model_extended_line(line)
                   : model_line(line);
    bool fails = cut_at_failure(&expected, script);

    const std::vector<std::string> &events = fake_port::events();
    check_writes(events, line, length + 1);
    if (events != expected) fail("operations differ from the model", line);
    if (!sent != fails) fail("wrong result", line);
    free(buffer);
    return 0;
}
