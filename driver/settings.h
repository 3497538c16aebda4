// The run's settings as the command line fills them.
#ifndef SERCON_SETTINGS_H
#define SERCON_SETTINGS_H

#include "port.h"
#include "response_ends.h"
#include "send_line.h"

enum {
    DEFAULT_RX_TIMEOUT_MS = 250,
    // With end texts a response ends at its text, so the receive time-out
    // only bounds a slow response; a short one would turn it into "no answer".
    RESPONSE_END_RX_TIMEOUT_MS = 10000
};

struct PortSettings {
    PortNumber port_number;
    uint32_t baud_rate;
    Millis rx_timeout_ms;
    Millis tx_timeout_ms;
    PortHandle port_handle;   // inherited handle ("handle:"), 0 for none
    const char *device_path;  // a tty named by path ("device:"), 0 for none
    LineLanguage commands;    // "commands:"
    bool commands_given;      // "commands:" was on the command line
    bool port_given;
    bool baud_given;
    bool rx_timeout_given;
    bool strict_numbers;      // a number must be whole and in range (POSIX)
    bool close_at_end;
    Millis wait_ms;           // "wait:": how long a missing port is waited for
    bool input_lines;         // "input:lines": a terminal's input is read a
                              // line at a time, as a script's is
    bool raw_output;          // "output:raw": the device's bytes printed
                              // as they came, no line-end work
    const char *line_end;     // "line-end:": what ends each line sent
    bool hupcl;               // "hupcl:": true, the close drops DTR and
                              // RTS; false, it leaves them up
    bool hupcl_given;         // "hupcl:" was on the command line
    ResponseEnds response_ends;  // end:, fail: and prompt:, in their order
    // "await:": the text waited for before the first line (a boot
    // loader's "Hit any key to stop autoboot"), 0 for none; "reply:": the
    // bytes sent then, without a CR, whose answer is read as any answer.
    const char *await_text;
    const char *reply_text;
    // "upload:": an input line that begins with this text asks for an
    // upload ("xmodem FILE COMMAND"); 0: no line does.
    const char *upload_mark;
    LineSettings line;        // "format:" and "flow:"; zero: neither given
    // Where parse_arguments refused: the argument and why, for the builds
    // that say so.
    const char *refused_argument;
    const char *refusal;
    const char *argument_after_refused;  // 0 where it was the last
};

enum KeywordAction {
    SET_PORT_NUMBER,
    SET_BAUD_RATE,
    SET_RX_TIMEOUT,
    SET_TX_TIMEOUT,
    SET_PORT_HANDLE,
    SET_DEVICE_PATH,
    SET_DEVICE_BY_PATH,  // the whole argument is the path ("/dev/ttyUSB0")
    SET_COMMANDS,
    ADD_END_LINE,
    ADD_FAIL_LINE,
    ADD_PROMPT,
    SET_FLOW,
    SET_FORMAT,
    SET_WAIT,
    SET_INPUT,
    SET_OUTPUT,
    SET_LINE_END,
    SET_AWAIT,
    SET_REPLY,
    SET_UPLOAD_MARK,
    SET_HUPCL
};

// The builds, as the keyword table marks those that have a keyword.
enum BuildMark { POSIX_BUILD = 1, WIN32_BUILD = 2, DOS_BUILD = 4 };

// The refusal of an argument that matches no keyword.
extern const char UNKNOWN_KEYWORD[];

void set_default_settings(PortSettings *settings);

// Reads the arguments after the program's name into `settings`, knowing
// the keywords that `build` has.  Returns zero where the
// usage text is due: an unknown or repeated argument, a port number
// outside 1-9, a flow or format that does not exist, an end text that is
// empty, too long or one too many, or, with `strict_numbers` set, a number
// that is not a whole number of its base within its keyword's range;
// `refused_argument` and `refusal` then say which and why.  With end texts
// and no "rx-timeout:", the receive time-out becomes
// RESPONSE_END_RX_TIMEOUT_MS.
int parse_arguments(PortSettings *settings, int argc, char **argv,
                    BuildMark build);

// How long an upload waits for each answer of its receiver: "rx-timeout:"
// where it is given, otherwise, and in place of 0 (no wait at all), a
// receiver's usual RESPONSE_END_RX_TIMEOUT_MS.
Millis upload_answer_wait(const PortSettings *settings);

// The number that follows a keyword: unsigned with automatic base, a "-"
// negating, no digits giving 0 and a value past 32 bits giving all ones,
// the same on every build whatever the size of the host's long.
uint32_t read_number(const char *text);

// Non-zero where `argument` is `word`, letters in any case.
int is_word(const char *argument, const char *word);

// The POSIX build's --help lines of its keywords, each keyword's handed
// to `print` in turn; zero where a print failed (non-zero from `print` is
// success).
int print_keyword_help(int (*print)(const char *text));

// Non-zero where a device path names a raw TCP port ("socket://host:port"),
// which carries bytes and nothing about the line they go on.
int names_raw_socket(const char *path);

#endif
