// The fake device of sercon_dos_on_fake, the DOS program built for Linux
// so that its driver, line exchange and port layer can be run together
// from a test.  Only this test program reads the environment:
//   SERCON_FAKE_FOSSIL      ""/"ok": a device that answers "OK\r\n" to
//                           every line ended by CR; "absent": no FOSSIL
//                           driver; "jam": the driver takes nothing;
//                           "nodtr": DTR changes are not confirmed;
//                           "silent": the device never answers.
//   SERCON_FAKE_FOSSIL_LOG  a file that gets, at exit, every driver call
//                           on a line of its own and then "sent: " and
//                           what went out on the line, with CR as \r and
//                           LF as \n.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fake_dos.h"

namespace {

std::string pending_line;

void answer_lines(const std::string &bytes) {
    for (char c : bytes) {
        if (c != '\r') {
            pending_line += c;
            continue;
        }
        fake_dos::arrive("OK\r\n");
        pending_line.clear();
    }
}

std::string escaped(const std::string &bytes) {
    std::string text;
    for (char c : bytes) {
        if (c == '\r') text += "\\r";
        else if (c == '\n') text += "\\n";
        else if (c == '\\') text += "\\\\";
        else text += c;
    }
    return text;
}

void write_log() {
    const char *path = getenv("SERCON_FAKE_FOSSIL_LOG");
    if (path == 0) return;
    FILE *log = fopen(path, "w");
    if (log == 0) return;
    for (const std::string &call : fake_dos::driver_calls())
        fprintf(log, "%s\n", call.c_str());
    fprintf(log, "sent: %s\n", escaped(fake_dos::sent()).c_str());
    fclose(log);
}

fake_dos::Script script_for(const char *mode) {
    fake_dos::Script script;
    script.device = answer_lines;
    // Every read of the time moves the clock on, so that waits end at
    // once in real time and yet count their turns.
    script.clock_step = 1;
    if (strcmp(mode, "absent") == 0) {
        script.init_answer = fake_dos::NO_FOSSIL_ANSWER;
    } else if (strcmp(mode, "jam") == 0) {
        script.take_rest = 0;
    } else if (strcmp(mode, "nodtr") == 0) {
        script.dtr_confirms = false;
    } else if (strcmp(mode, "silent") == 0) {
        script.device = nullptr;
    }
    return script;
}

struct Install {
    Install() {
        const char *mode = getenv("SERCON_FAKE_FOSSIL");
        fake_dos::reset(script_for(mode ? mode : ""));
        fake_dos::set_clock(2024, 12, 31, 23, 59, 59, 0);
        atexit(write_log);
    }
} install;

}  // namespace
