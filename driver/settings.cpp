/*
 * Turns the command line into a filled PortSettings, or into a refusal that names an argument and
 * a reason. parse_arguments looks each argument up in one keyword table, skips the rows that the
 * caller's build lacks, and hands the row found to apply_keyword, which stores the value or
 * refuses it. Rules that join several arguments are checked after the loop, so they hold whatever
 * the order of the arguments. set_default_settings must run first, because a repeated keyword is
 * often noticed by its field being no longer zero. The device path and the await, reply and upload
 * texts are kept as pointers into argv, which must therefore outlive the settings.
 */
#include "settings.h"

#include <string.h>

#include "network_schemes.h"
#include "white_space.h"

// The zero fill matters as much as the values after it: a null text, a false "given" flag and zero
// data bits all mean that the keyword has not been seen. It also clears strict_numbers, so a
// caller that wants strict numbers sets it after this call and before parse_arguments.
void set_default_settings(PortSettings *settings) {
    memset(settings, 0, sizeof *settings);
    settings->port_number = 1;
    settings->baud_rate = 57600;
    settings->rx_timeout_ms = DEFAULT_RX_TIMEOUT_MS;
    settings->tx_timeout_ms = 2000;
    settings->close_at_end = true;
    // commands_given stays false here, which lets a caller tell this default from a level named on
    // the command line.
    settings->commands = LANGUAGE_ON;
    settings->line_end = "\r";
}

static int is_digit(char c) { return c >= '0' && c <= '9'; }

// Letters count on past f, up to 35 for z, and anything else gives 99. Both are above every base
// used here, so the single test "digit < base" also stops at the terminator: g is 16 and ends a
// hexadecimal number.
static int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Sets the base and returns where the digits start. "0x1F" gives base 16 at "1F", and "010" gives
// base 8 with its leading 0 kept, which adds nothing to the value but leaves plain "0" with a
// digit to read.
static const char *skip_base_prefix(const char *text, uint32_t *base) {
    if (text[0] != '0') {
        *base = 10;
        return text;
    }
    // "0x" counts as a prefix only when a hexadecimal digit follows it;
    // otherwise the 0 alone is the number.
    if ((text[1] == 'x' || text[1] == 'X') && digit_value(text[2]) < 16) {
        *base = 16;
        return text + 2;
    }
    *base = 8;
    return text;
}

// The lenient reader: it stops at the first character that is no digit of the base and ignores the
// rest, so "12ab" gives 12 and "08" gives 0. Where strict_numbers is set, number_problem has
// already refused such texts.
uint32_t read_number(const char *text) {
    while (is_white_space(*text)) text++;
    int negative = 0;
    // Either sign is stepped over, but only a minus is remembered.
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    uint32_t base;
    text = skip_base_prefix(text, &base);
    uint32_t value = 0;
    int overflow = 0;
    for (uint32_t digit; (digit = (uint32_t)digit_value(*text)) < base; text++) {
        // Tested before the multiplication, which could wrap. For 4294967296 the last digit is 6
        // and the bound (4294967295 - 6) / 10 is 429496728; the value so far, 429496729, is above
        // it, so the flag is set. With a last digit of 5 the bound is 429496729 and the number
        // still fits.
        if (value > (0xFFFFFFFFu - digit) / base) overflow = 1;
        value = value * base + digit;
    }
    // Comes before the sign is applied, so a number that is too large gives all ones with a minus
    // in front as well.
    if (overflow) return 0xFFFFFFFFu;
    return negative ? 0u - value : value;
}

// Folds ASCII letters only and takes no notice of the locale, so keywords match the same way
// everywhere.
static int letter_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// An argument shorter than the keyword fails at its own terminator, which differs from the
// keyword's letter there, so nothing past its end is read.
static int starts_with_keyword(const char *argument, const char *keyword) {
    for (; *keyword; keyword++, argument++) {
        if (letter_lower(*argument) != letter_lower(*keyword)) return 0;
    }
    return 1;
}

enum {
    HOSTED_BUILDS = POSIX_BUILD | WIN32_BUILD,
    EVERY_BUILD = HOSTED_BUILDS | DOS_BUILD
};

// A new row needs a case for its action in apply_keyword and, if its value is a number to be
// checked strictly, a place in takes_number.
struct Keyword {
    // Compared case-insensitively for its own length; 0 for a port on the
    // network, named by any scheme of network_schemes.
    const char *text;
    KeywordAction action;
    unsigned builds;   // the BuildMarks of the builds that have it
    // Its lines in the POSIX build's --help; 0 where another row's say
    // what it does.
    const char *help;
};

// Every build's keywords, in the order of the POSIX build's --help (no
// keyword begins with another, so the order decides no match).  The
// Windows and DOS builds have the keywords they have always had; the
// POSIX build has all.
static const Keyword keywords[] = {
    {"com:", SET_PORT_NUMBER, EVERY_BUILD,
     "  com:n          serial port n, 1-9: /dev/ttyS0 to /dev/ttyS8\n"},
    {"device:", SET_DEVICE_PATH, HOSTED_BUILDS,
     "  device:path    any tty by its path; a path alone (/dev/ttyUSB0) is "
     "the same\n"},
    {"/", SET_DEVICE_BY_PATH, POSIX_BUILD, 0},
    {0, SET_DEVICE_BY_PATH, POSIX_BUILD, 0},
    {"handle:", SET_PORT_HANDLE, HOSTED_BUILDS,
     "  handle:n       an inherited open descriptor, given back as found\n"},
    {"baud:", SET_BAUD_RATE, EVERY_BUILD,
     "  baud:n         line speed in bit/s; 0 keeps the port's speed\n"},
    {"rx-timeout:", SET_RX_TIMEOUT, EVERY_BUILD,
     "  rx-timeout:ms  an answer ends when the line has been quiet this long;\n"
     "                 with end:, fail: or prompt: the longest wait for its\n"
     "                 end (default 10000 then; a blank line still 250)\n"},
    {"tx-timeout:", SET_TX_TIMEOUT, EVERY_BUILD,
     "  tx-timeout:ms  a send fails when nothing has gone out for this long;\n"
     "                 0: never\n"},
    {"flow:", SET_FLOW, EVERY_BUILD,
     "  flow:none      no flow control; flow:rtscts: CTS holds output back and\n"
     "                 RTS asks for input; flow:xonxoff: XON/XOFF both ways\n"},
    {"format:", SET_FORMAT, EVERY_BUILD,
     "  format:8N1     data bits 5-8, parity N, E, O, M or S, stop bits 1 or 2\n"
     "                 (format:7E1 for an instrument with 7 bits, even parity)\n"},
    {"wait:", SET_WAIT, POSIX_BUILD,
     "  wait:ms        a port named by path that is missing or goes away is\n"
     "                 waited for this long and reopened\n"},
    {"hupcl:", SET_HUPCL, POSIX_BUILD,
     "  hupcl:0        the close leaves DTR and RTS up, and the tty keeps that\n"
     "                 (stty -hupcl), so that the next open makes no edge to\n"
     "                 reset a board on; hupcl:1 drops them at the close again\n"},
    {"commands:", SET_COMMANDS, EVERY_BUILD,
     "  commands:0     send lines as they stand (the default); with commands:1\n"
     "                 the characters ^ v ` ~ | \\ in a line act (see sercon(1))\n"
     "  commands:2     as 1, and \\+ \\- raise and lower RTS, \\K sends a BREAK,\n"
     "                 \\c at the end of a line leaves its CR unsent\n"},
    {"line-end:", SET_LINE_END, POSIX_BUILD,
     "  line-end:cr    what ends each line sent (and Enter at the console):\n"
     "                 cr, lf or crlf\n"},
    {"output:", SET_OUTPUT, POSIX_BUILD,
     "  output:raw     the device's bytes as they came, no line-end work\n"},
    {"input:", SET_INPUT, POSIX_BUILD,
     "  input:lines    at a terminal, read whole lines as from a script, with\n"
     "                 Ctrl-D to end, in place of the console\n"},
    {"end:", ADD_END_LINE, EVERY_BUILD,
     "  end:text       an answer ends at a line that begins with text\n"},
    {"fail:", ADD_FAIL_LINE, EVERY_BUILD,
     "  fail:text      the same, and the line is a failure (status 1)\n"},
    {"prompt:", ADD_PROMPT, EVERY_BUILD,
     "  prompt:text    an answer ends where what came ends with text\n"
     "                 (each may be given several times; with any of them,\n"
     "                 an answer that reaches none is a failure; with a\n"
     "                 prompt an answer ends only at a prompt, and an end or\n"
     "                 fail line before it decides)\n"},
    {"await:", SET_AWAIT, EVERY_BUILD,
     "  await:text     before the first line, wait for text (a boot loader's\n"
     "                 \"Hit any key to stop autoboot\")\n"},
    {"reply:", SET_REPLY, EVERY_BUILD,
     "  reply:bytes    then send bytes without a CR and read their answer\n"},
    {"upload:", SET_UPLOAD_MARK, EVERY_BUILD,
     "  upload:text    a line that begins with text uploads a file:\n"
     "                 text xmodem|xmodem-128|ymodem|ymodem-128 file [command]\n"
     "                 (the command, such as loady, goes first)\n"},
};

// The scheme of a port on the network that `name` begins with; 0 for none.
static const NetworkScheme *network_scheme(const char *name) {
    for (const NetworkScheme &scheme : network_schemes) {
        if (starts_with_keyword(name, scheme.text)) return &scheme;
    }
    return 0;
}

// The row without text stands for all network schemes at once, so a scheme added to
// network_schemes is recognised without a new row here.
static int keyword_matches(const Keyword &keyword, const char *argument) {
    if (keyword.text == 0) return network_scheme(argument) != 0;
    return starts_with_keyword(argument, keyword.text);
}

// A keyword that belongs only to other builds is not found, and so is refused as unknown:
// "wait:500" matches for POSIX_BUILD and for no other.
static const Keyword *find_keyword(const char *argument, BuildMark build) {
    for (const Keyword &keyword : keywords) {
        if ((keyword.builds & build) != 0 && keyword_matches(keyword, argument))
            return &keyword;
    }
    return 0;
}

int print_keyword_help(int (*print)(const char *text)) {
    for (const Keyword &keyword : keywords) {
        if ((keyword.builds & POSIX_BUILD) == 0) continue;
        if (keyword.help != 0 && !print(keyword.help)) return 0;
        // Only the network row goes on from here. It has no help of its own, and the lines of the
        // schemes are printed in its place, between those of device: and handle:.
        if (keyword.text != 0) continue;
        for (const NetworkScheme &scheme : network_schemes) {
            if (!print(scheme.help)) return 0;
        }
    }
    return 1;
}

// Asks whether the keyword was given and not just what the value is, because without it
// rx_timeout_ms holds the short default of 250, which is meant for ordinary answers.
Millis upload_answer_wait(const PortSettings *settings) {
    if (settings->rx_timeout_given && settings->rx_timeout_ms != 0)
        return settings->rx_timeout_ms;
    return RESPONSE_END_RX_TIMEOUT_MS;
}

int is_word(const char *argument, const char *word) {
    // The length of the word is a valid index into the argument only once the prefix has matched,
    // so the order of the two tests matters.
    return starts_with_keyword(argument, word) &&
           argument[strlen(word)] == 0;
}

// Returns 0 so that a caller can refuse and return in one statement. Only the pointer is kept, so
// the reason must be a string that lasts, such as a literal.
static int refuse(PortSettings *settings, const char *why) {
    settings->refusal = why;
    return 0;
}

static const char PORT_GIVEN[] = "a port is named already";

// The extern declaration in settings.h gives this constant external linkage, which a const in C++
// would otherwise lack. parse_arguments stores this same pointer in refusal, so it can be
// recognised by address.
const char UNKNOWN_KEYWORD[] = "unknown keyword";

// Shares port_given with com: and handle:, so a second port is refused whichever two forms are
// mixed.
static int set_device_path(PortSettings *settings, const char *path) {
    if (settings->port_given) return refuse(settings, PORT_GIVEN);
    settings->device_path = path;
    settings->port_given = true;
    return 1;
}

// What is printed has LF line ends only, and the text of a line none,
// so a text that holds one of these bytes would never match and every
// response would end as "no answer".
static const char *unmatchable(ResponseEndKind kind, const char *text) {
    size_t length = strlen(text);
    int has_cr = memchr(text, '\r', length) != 0;
    int has_lf = memchr(text, '\n', length) != 0;
    // A prompt is compared with the end of all that came, which may span lines, so an LF is
    // allowed in it and only a CR is refused.
    if (kind == PROMPT) return has_cr ? "no CR is printed, line ends are LF" : 0;
    return has_cr || has_lf ? "a line's text holds no line end" : 0;
}

static int add_end(PortSettings *settings, ResponseEndKind kind,
                   const char *text) {
    const char *why = unmatchable(kind, text);
    if (why != 0) return refuse(settings, why);
    // The list does its own checking, and the reason is worked out only after it has refused. What
    // is neither empty nor too long is reported as a full list, so a further cause of failure in
    // add_response_end would need its own test here.
    if (add_response_end(&settings->response_ends, kind, text)) return 1;
    if (text[0] == 0) return refuse(settings, "no text");
    if (strlen(text) > END_TEXT_MAX) return refuse(settings, "text too long");
    return refuse(settings, "too many texts");
}

// A text given once, not empty: what is awaited, replied, or marks an
// upload.
static int set_text(PortSettings *settings, const char **setting,
                    const char *text) {
    if (*setting != 0) return refuse(settings, "given twice");
    if (text[0] == 0) return refuse(settings, "no text");
    // The field's address tells which keyword this is. An awaited text is looked for in what the
    // device sends, so it follows the rule for prompts and the length limit; the reply and the
    // upload mark skip both checks, and a reply may thus hold a CR.
    if (setting == &settings->await_text) {
        const char *why = unmatchable(PROMPT, text);
        if (why != 0) return refuse(settings, why);
        if (strlen(text) > END_TEXT_MAX) return refuse(settings, "text too long");
    }
    *setting = text;
    return 1;
}

// commands: and hupcl: are left out because apply_keyword limits their values itself, in every
// build and not only under strict_numbers.
static int takes_number(KeywordAction action) {
    return action == SET_PORT_NUMBER || action == SET_BAUD_RATE ||
           action == SET_RX_TIMEOUT || action == SET_TX_TIMEOUT ||
           action == SET_PORT_HANDLE || action == SET_WAIT;
}

// Why `text` is no whole number of its base (decimal, 0x hexadecimal, 0
// octal) within the keyword's range; 0 where it is one.
static const char *number_problem(KeywordAction action, const char *text) {
    if (text[0] == 0)
        return action == SET_BAUD_RATE
                   ? "no number (write baud:0 to keep the speed)"
                   : "no number";
    if (text[0] == '-' || text[0] == '+') return "a number has no sign";
    uint32_t base;
    // "0x" without a digit after it stays base 8 here, and its x is then refused as no digit. In
    // the same way "08" is refused, since 8 is no octal digit.
    const char *digits = skip_base_prefix(text, &base);
    uint32_t value = 0;
    for (; *digits; digits++) {
        uint32_t digit = (uint32_t)digit_value(*digits);
        if (digit >= base) return "not a whole number";
        // The same bound as in read_number, so a text that passes here is read there in full and
        // without overflow.
        if (value > (0xFFFFFFFFu - digit) / base)
            return "number too large (at most 4294967295)";
        value = value * base + digit;
    }
    // A descriptor is a non-negative int, so the upper half of the 32-bit range is refused.
    if (action == SET_PORT_HANDLE && value > 0x7FFFFFFFu)
        return "not a descriptor number";
    return 0;
}

static int set_flow(PortSettings *settings, const char *value) {
    static const struct {
        const char *word;
        FlowControl flow;
    } flows[] = {{"none", FLOW_NONE},
                 {"rtscts", FLOW_RTSCTS},
                 {"xonxoff", FLOW_XONXOFF}};
    // Any value but FLOW_DEFAULT means that flow: was seen, so a second one is refused even if it
    // repeats the first.
    if (settings->line.flow != FLOW_DEFAULT)
        return refuse(settings, "flow: given twice");
    for (const auto &choice : flows) {
        if (!is_word(value, choice.word)) continue;
        settings->line.flow = choice.flow;
        return 1;
    }
    return refuse(settings, "none, rtscts or xonxoff");
}

static char letter_upper(char c) {
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

// "8N1", "7E1", "5O2": data bits, parity, stop bits.
static int set_format(PortSettings *settings, const char *value) {
    // Accepted data bits are 5 to 8, so zero can stand for "not given".
    if (settings->line.data_bits != 0)
        return refuse(settings, "format: given twice");
    // An empty value has nothing after its terminator that may be read, hence the test before
    // value[1] is touched.
    char parity = letter_upper(value[0] != 0 ? value[1] : 0);
    // The length is tested first, so value[2] is read only where it exists. "7e1" passes with its
    // parity raised to E and is stored as 7, E and 1.
    int known = strlen(value) == 3 && value[0] >= '5' && value[0] <= '8' &&
                parity != 0 && memchr("NEOMS", parity, 5) != 0 &&
                (value[2] == '1' || value[2] == '2');
    if (!known)
        return refuse(settings, "data bits 5-8, parity N, E, O, M or S, "
                                "stop bits 1 or 2");
    settings->line.data_bits = (uint8_t)(value[0] - '0');
    settings->line.parity = parity;
    settings->line.stop_bits = (uint8_t)(value[2] - '0');
    return 1;
}

// A keyword that takes one of two words: sets *choice to 1 for `one`, 0
// for `other`.
static int set_choice(PortSettings *settings, bool *choice, const char *value,
                      const char *one, const char *other, const char *why) {
    // There is no check for a repeat, so the last one counts: "output:raw output:lines" ends with
    // raw_output false.
    if (is_word(value, one) || is_word(value, other)) {
        *choice = is_word(value, one);
        return 1;
    }
    return refuse(settings, why);
}

static int set_line_end(PortSettings *settings, const char *value) {
    static const struct {
        const char *word;
        const char *bytes;
    } ends[] = {{"cr", "\r"}, {"lf", "\n"}, {"crlf", "\r\n"}};
    for (const auto &end : ends) {
        if (!is_word(value, end.word)) continue;
        // Points at a string literal, which lasts for the whole run, so nothing has to be copied
        // or freed.
        settings->line_end = end.bytes;
        return 1;
    }
    return refuse(settings, "cr, lf or crlf");
}

// Applies one recognised argument; zero where it conflicts with an
// earlier one.
static int apply_keyword(PortSettings *settings, const Keyword *keyword,
                         const char *argument) {
    // A port on the network is named by the whole argument.
    const char *value_text =
        keyword->text != 0 ? argument + strlen(keyword->text) : argument;
    // Must come before read_number, which cannot report bad text. Without strict_numbers
    // "baud:fast" is simply read as 0.
    if (settings->strict_numbers && takes_number(keyword->action)) {
        const char *problem = number_problem(keyword->action, value_text);
        if (problem != 0) return refuse(settings, problem);
    }
    // Read for every keyword, texts included. That does no harm, since only the cases with a
    // numeric value use the result.
    uint32_t value = read_number(value_text);
    switch (keyword->action) {
    case SET_PORT_NUMBER:
        if (settings->port_given) return refuse(settings, PORT_GIVEN);
        settings->port_number = (PortNumber)value;
        settings->port_given = true;
        return 1;
    case SET_BAUD_RATE:
        if (settings->baud_given) return refuse(settings, "baud: given twice");
        settings->baud_rate = value;
        settings->baud_given = true;
        return 1;
    case SET_RX_TIMEOUT:
        settings->rx_timeout_ms = (Millis)value;
        // Records that the keyword was there even when its value is 0, so that parse_arguments
        // does not put the long default for end texts in its place.
        settings->rx_timeout_given = true;
        return 1;
    case SET_TX_TIMEOUT:
        settings->tx_timeout_ms = (Millis)value;
        return 1;
    case SET_PORT_HANDLE:
        if (settings->port_given) return refuse(settings, PORT_GIVEN);
        settings->port_handle = port_handle_from_number(value);
        settings->port_given = true;
        // An inherited handle belongs to whoever opened it, so the run must not close it.
        settings->close_at_end = false;
        return 1;
    case SET_DEVICE_PATH: return set_device_path(settings, value_text);
    // No keyword is cut off here: the leading "/" or the scheme is part of the name, so the whole
    // argument is kept.
    case SET_DEVICE_BY_PATH: return set_device_path(settings, argument);
    case SET_COMMANDS:
        // A level takes 0, 1 or 2 and nothing else: "commands:on" must not
        // read as no digits, that is 0, and turn the language off.
        if (!is_digit(value_text[0]) || value > 2)
            return refuse(settings, "0, 1 or 2 only");
        settings->commands = (LineLanguage)value;
        settings->commands_given = true;
        return 1;
    case ADD_END_LINE: return add_end(settings, END_LINE, value_text);
    case ADD_FAIL_LINE: return add_end(settings, FAIL_LINE, value_text);
    case ADD_PROMPT: return add_end(settings, PROMPT, value_text);
    case SET_FLOW: return set_flow(settings, value_text);
    case SET_FORMAT: return set_format(settings, value_text);
    case SET_WAIT:
        settings->wait_ms = (Millis)value;
        return 1;
    case SET_INPUT:
        return set_choice(settings, &settings->input_lines, value_text,
                          "lines", "keys", "lines or keys");
    case SET_OUTPUT:
        return set_choice(settings, &settings->raw_output, value_text, "raw",
                          "lines", "raw or lines");
    case SET_LINE_END: return set_line_end(settings, value_text);
    case SET_AWAIT: return set_text(settings, &settings->await_text, value_text);
    case SET_REPLY: return set_text(settings, &settings->reply_text, value_text);
    case SET_UPLOAD_MARK:
        return set_text(settings, &settings->upload_mark, value_text);
    case SET_HUPCL:
        if (!is_word(value_text, "0") && !is_word(value_text, "1"))
            return refuse(settings, "0 or 1 only");
        // is_word has just shown that the value is exactly one character, so looking at the first
        // is enough.
        settings->hupcl = value_text[0] == '1';
        settings->hupcl_given = true;
        return 1;
    }
    // Reached only by an action without a case above, and then no reason has been set.
    return 0;
}

// A null path, as com: and handle: leave it, counts as no raw socket.
int names_raw_socket(const char *path) {
    const NetworkScheme *scheme = path != 0 ? network_scheme(path) : 0;
    return scheme != 0 && scheme->raw;
}

// Why a raw TCP port refuses a keyword that sets up the line; 0 for any
// other keyword.
static const char *raw_socket_refusal(KeywordAction action) {
    switch (action) {
    case SET_BAUD_RATE: return "socket:// has no line speed";
    case SET_FORMAT: return "socket:// has no data format";
    case SET_FLOW: return "socket:// has no flow control";
    default: return 0;
    }
}

// Only a port named by its path can vanish and come back there.
static int names_local_path(const char *path) {
    // A port given by com: or handle: has a null path and so does not count as named by its path.
    return path != 0 && network_scheme(path) == 0;
}

int parse_arguments(PortSettings *settings, int argc, char **argv,
                    BuildMark build) {
    const char *port_argument = 0;
    // These pointers remember arguments for the checks after the loop. By then refused_argument
    // holds the last argument, which need not be the one at fault.
    const char *line_argument = 0;  // the first that sets up the line
    KeywordAction line_action = SET_BAUD_RATE;
    const char *wait_argument = 0;
    const char *reply_argument = 0;
    for (int i = 1; i < argc; i++) {
        // Set before the lookup, so that a refusal from either step below already names the right
        // argument.
        settings->refused_argument = argv[i];
        settings->argument_after_refused = i + 1 < argc ? argv[i + 1] : 0;
        const Keyword *keyword = find_keyword(argv[i], build);
        if (keyword == 0) return refuse(settings, UNKNOWN_KEYWORD);
        if (!apply_keyword(settings, keyword, argv[i])) return 0;
        if (keyword->action == SET_PORT_NUMBER) port_argument = argv[i];
        // Keeps the first such argument together with its action, so that the refusal after the
        // loop names the argument and gives the reason that belong to each other.
        if (line_argument == 0 && raw_socket_refusal(keyword->action)) {
            line_argument = argv[i];
            line_action = keyword->action;
        }
        if (keyword->action == SET_WAIT) wait_argument = argv[i];
        if (keyword->action == SET_REPLY) reply_argument = argv[i];
    }
    // Has to wait until the loop is over, as the port may be named after wait:. "com:1 wait:500"
    // is refused with wait:500 as the argument, while wait:0 passes with any port.
    if (settings->wait_ms != 0 && !names_local_path(settings->device_path)) {
        settings->refused_argument = wait_argument;
        return refuse(settings, "wait: needs a port named by its path");
    }
    // Any baud:, format: or flow: is refused with a raw socket, even flow:none, whichever of the
    // two comes first.
    if (line_argument != 0 && names_raw_socket(settings->device_path)) {
        settings->refused_argument = line_argument;
        return refuse(settings, raw_socket_refusal(line_action));
    }
    if (settings->reply_text != 0 && settings->await_text == 0) {
        settings->refused_argument = reply_argument;
        return refuse(settings, "reply: needs await:");
    }
    // Only a number from com: can fail the range test, since the default port number is 1, so that
    // argument is named in advance and cleared again on success.
    settings->refused_argument = port_argument;
    if (settings->port_number >= 1 && settings->port_number <= 9) {
        settings->refused_argument = 0;
        // Done last because rx-timeout: may follow the end texts. "end:OK" alone gives 10000,
        // "end:OK rx-timeout:500" keeps 500, and await: without any end text leaves the default of
        // 250.
        if (settings->response_ends.count > 0 && !settings->rx_timeout_given)
            settings->rx_timeout_ms = RESPONSE_END_RX_TIMEOUT_MS;
        return 1;
    }
    return refuse(settings, "port not 1 to 9");
}
