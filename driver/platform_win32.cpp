// The Windows build's pieces of the driver: "handle:" for a communication
// handle inherited from a parent process, "device:" for a port by its
// name, list, reasons from the system's message table.  What it shares
// with the DOS build is in platform_unwatched.cpp.
#include <stdio.h>
#include <string.h>

#include "platform.h"
#include "port_taking_hosted.h"
#include "port_win32.h"
#include "report.h"
#include "version.h"
#include "white_space.h"
#include "win32_seam.h"

const BuildMark this_build = WIN32_BUILD;

const int numbers_read_strictly = 0;

enum { OUTPUT_BUFFER_SIZE = 8192 };

// The C runtime leaves standard output unbuffered on a character device (a
// console, or a pty under Wine), so that every byte of a response is a write
// of its own: about 3 KB/s under Wine.  Fully buffered, it goes out when the
// response reader flushes it.  Should setvbuf refuse, output is only slow.
// Standard error is unbuffered, so that a report is out whole before the
// program goes on; the C runtime under Wine held its last line end back
// until exit.
void set_up_streams(void) {
    static char output_buffer[OUTPUT_BUFFER_SIZE];
    setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    setvbuf(stderr, 0, _IONBF, 0);
}

void print_banner(void) {
    fputs("sercon/w32 " SERCON_VERSION ", line terminal for serial ports\n"
          "Bug reports and questions: " SERCON_CONTACT "\n",
          stderr);
}

// The two lines that scripts and users of this build have always seen;
// the keywords it has gained since are in the README and sercon(1).
void print_usage(void) {
    fputs("usage: sercon {[com:n]|handle:[0[x]]n} [baud:n] "
          "[rx-timeout:ms] [tx-timeout:ms]\n"
          "defaults: com:1 baud:57600 rx-timeout:250 tx-timeout:2000\n",
          stderr);
}

static void cut_trailing_white_space(char *text) {
    size_t length = strlen(text);
    while (length > 0 && is_white_space(text[length - 1])) length--;
    text[length] = 0;
}

// The system's text for `code`, in the console's (OEM) character set,
// without the line end and trailing blanks that the system's messages
// carry: a report is one line, ended by the report's own line end.  Where the system has no text for the
// code, or it does not fit, FormatMessageA leaves the buffer unset and
// returns 0; the code is then given as a number, so that the report still
// names the failure (a number can be looked up) instead of printing what
// the buffer happened to hold or nothing at all.
static void describe_error(DWORD code, char *reason, size_t size) {
    const char *own = port_own_reason(code);
    if (own != 0) {
        snprintf(reason, size, "%s", own);
        return;
    }
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, 0, code, LANG_USER_DEFAULT,
                       reason, (DWORD)size, 0) == 0) {
        snprintf(reason, size, "system error %lu", (unsigned long)code);
        return;
    }
    CharToOemA(reason, reason);
    cut_trailing_white_space(reason);
}

const char *describe_last_failure(char *room, size_t size) {
    describe_error(GetLastError(), room, size);
    return room;
}

int answer_alone(const char *argument, int *status) {
    if (!is_word(argument, "list")) return 0;
    *status = list_ports();
    return 1;
}

PortHandle take_port(PortSettings *settings) {
    if (settings->device_path != 0) return open_by_name(settings);
    return take_hosted_port(settings);
}
