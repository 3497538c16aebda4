// The Windows build's pieces of the driver: "handle:" for a communication
// handle inherited from a parent process, "device:" for a port by its
// name, list, reasons from the system's message table.
#include <stdio.h>
#include <string.h>

#include "platform.h"
#include "hosted.h"
#include "port_win32.h"
#include "report.h"
#include "version.h"
#include "white_space.h"
#include "win32_seam.h"

const Keyword argument_keywords[] = {
    {"com:", SET_PORT_NUMBER},       {"baud:", SET_BAUD_RATE},
    {"rx-timeout:", SET_RX_TIMEOUT}, {"tx-timeout:", SET_TX_TIMEOUT},
    {"handle:", SET_PORT_HANDLE},    {"device:", SET_DEVICE_PATH},
    {"commands:", SET_COMMANDS},     {"end:", ADD_END_LINE},
    {"fail:", ADD_FAIL_LINE},        {"prompt:", ADD_PROMPT},
    {"flow:", SET_FLOW},             {"format:", SET_FORMAT},
    {0, SET_PORT_NUMBER}};

const int numbers_read_strictly = 0;

// ReadTotalTimeoutConstant stands at its longest (port_read_promptly).
const int first_byte_waits_for_ever = 1;

enum { OUTPUT_BUFFER_SIZE = 8192 };

// The C runtime leaves standard output unbuffered on a character device (a
// console, or a pty under Wine), so that every byte of an answer is a write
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

// Ctrl-C and its kin keep the system's default handling here.
void watch_for_interruption(void) {}
int run_interrupted(void) { return 0; }
void end_if_interrupted(void) {}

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

// The usage text alone says that the command line was refused, as it
// always has here.
void report_refusal(const PortSettings *) {}

enum { REASON_SIZE = 128 };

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
static void describe_error(DWORD code, char *reason) {
    const char *own = port_own_reason(code);
    if (own != 0) {
        snprintf(reason, REASON_SIZE, "%s", own);
        return;
    }
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, 0, code, LANG_USER_DEFAULT,
                       reason, REASON_SIZE, 0) == 0) {
        snprintf(reason, REASON_SIZE, "system error %lu", (unsigned long)code);
        return;
    }
    CharToOemA(reason, reason);
    cut_trailing_white_space(reason);
}

void report_error(const char *message) {
    char reason[REASON_SIZE];
    describe_error(GetLastError(), reason);
    fprintf(stderr, "%s: %s\n", message, reason);
}

int answer_alone(const char *argument, int *status) {
    if (!is_word(argument, "list")) return 0;
    *status = list_ports();
    return 1;
}

// A wait here watches one thing at a time: the next line is read at once.
int wait_for_line(PortHandle, FILE *, ResponseReader *, int *) { return 1; }

int input_watched(FILE *) { return 0; }

int port_is_back(void) { return 0; }

// The line language is on unless "commands:0" turns it off, at a console
// as in a script, as it always has been here.
int line_language_on(const PortSettings *settings, FILE *) {
    return settings->commands;
}

void announce_session(FILE *, int) {}

PortHandle take_port(PortSettings *settings) {
    if (settings->device_path != 0) return open_by_name(settings);
    return take_hosted_port(settings);
}
