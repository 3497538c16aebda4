/*
 * Reads the arguments into a ModelSettings: the first keyword in `words` that an argument begins
 * with picks an action, and `apply` stores the text behind it or refuses it. The first refusal
 * ends the reading and leaves the settings half filled. Rules that join several settings are
 * checked after the last argument, so they hold whatever order the arguments came in. Paths and
 * end texts are kept as pointers into argv, which must therefore outlive the settings.
 */
#include "argument_model.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

enum Action {
    COM, BAUD, RX, TX, HANDLE, DEVICE, BARE_PATH, COMMANDS, END, FAIL, PROMPT,
    FLOW, FORMAT, WAIT
};

struct Word {
    const char *text;
    Action action;
};

// The POSIX build's keywords, in the order they are tried.
const Word words[] = {{"com:", COM},           {"baud:", BAUD},
                      {"rx-timeout:", RX},     {"tx-timeout:", TX},
                      {"handle:", HANDLE},     {"device:", DEVICE},
                      {"/", BARE_PATH},        {"commands:", COMMANDS},
                      {"end:", END},           {"fail:", FAIL},
                      {"prompt:", PROMPT},     {"flow:", FLOW},
                      {"format:", FORMAT},
                      {"rfc2217://", BARE_PATH}, {"socket://", BARE_PATH},
                      {"wait:", WAIT}};

// At most 16 texts, each of 1 to 127 bytes, that what is printed can
// match: no CR in any, and no LF where a line's start is matched.
bool add_end(ModelSettings *s, char kind, const char *text) {
    size_t length = strlen(text);
    if (length == 0 || length > 127 || s->end_count == 16) return false;
    if (strchr(text, '\r') != nullptr) return false;
    if (kind != 'p' && strchr(text, '\n') != nullptr) return false;
    s->ends[s->end_count].kind = kind;
    s->ends[s->end_count].text = text;
    s->end_count++;
    return true;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Only the argument is folded, so `word` must be in lower case to match at all. A short argument
// fails at its terminator: "com" against "com:" stops at i = 3.
bool starts_with(const char *argument, const char *word) {
    size_t n = strlen(word);
    for (size_t i = 0; i < n; i++) {
        if (argument[i] == 0 || fold(argument[i]) != word[i]) return false;
    }
    return true;
}

// Null stands for a port named by number or handle, which is no network path.
bool names_network(const char *path) {
    return path != nullptr &&
           (starts_with(path, "socket://") || starts_with(path, "rfc2217://"));
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_number_action(Action action) {
    return action == COM || action == BAUD || action == RX || action == TX ||
           action == HANDLE;
}

// strtoull read to the end of the text, which must begin with a digit.
bool whole_number(Action action, const char *text) {
    if (*text < '0' || *text > '9') return false;
    char *end;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    unsigned long long value = strtoull(text, &end, 0);
    // Base 0 takes 0x as hexadecimal and a leading 0 as octal, so "08" stops at the 8 and is
    // refused, as is "12x".
    if (*end != 0 || errno == ERANGE || value > 0xFFFFFFFFull) return false;
    return action != HANDLE || value <= 0x7FFFFFFFull;
}

// One of the three flows, in any case; only once.
bool set_flow(ModelSettings *s, const char *value) {
    static const char *const flows[] = {"none", "rtscts", "xonxoff"};
    if (s->flow != nullptr) return false;
    for (const char *flow : flows) {
        // The equal lengths turn the prefix test into a whole match; without them "none1" would
        // pass as "none".
        if (strlen(value) == strlen(flow) && starts_with(value, flow)) {
            s->flow = flow;
            return true;
        }
    }
    return false;
}

// Every format there is, spelt out; only once.
bool set_format(ModelSettings *s, const char *value) {
    // 4 data bits by 5 parities by 2 stop bits make 40 texts of three characters and a terminator.
    // They are static because `s->format` keeps pointing at one of them.
    static char formats[4 * 5 * 2][4];
    static bool filled = false;
    int count = 0;
    for (const char *bits = "5678"; !filled && *bits; bits++)
        for (const char *parity = "NEOMS"; *parity; parity++)
            for (const char *stop = "12"; *stop; stop++) {
                char *f = formats[count++];
                f[0] = *bits, f[1] = *parity, f[2] = *stop, f[3] = 0;
            }
    filled = true;
    if (s->format != nullptr) return false;
    for (const char *format : formats) {
        if (strlen(value) != 3) break;
        // Clearing bit 0x20 turns a lower-case ASCII letter into upper case: 'e' (0x65) becomes
        // 'E' (0x45). The length check above makes all three indexes valid.
        if (value[0] == format[0] && (value[1] & ~0x20) == format[1] &&
            value[2] == format[2]) {
            s->format = format;
            return true;
        }
    }
    return false;
}

bool apply(ModelSettings *s, Action action, const char *argument,
           const char *value_text) {
    // This comes before any setting is touched, since `model_number` would quietly read "12x" as
    // 12.
    if (s->strict && is_number_action(action) && !whole_number(action, value_text))
        return false;
    uint32_t value = model_number(value_text);
    switch (action) {
    case COM:
        // COM, HANDLE and both path actions share `port_given`, so a second port of whichever kind
        // is refused, as in "com:2 /dev/x".
        if (s->port_given) return false;
        s->port_number = (int32_t)value;
        s->port_given = true;
        return true;
    case BAUD:
        if (s->baud_given) return false;
        s->baud_rate = value;
        s->baud_given = true;
        return true;
    case RX:
        s->rx_timeout_ms = value;
        // Remembered so that an end text does not replace a timeout that was asked for, even one
        // equal to the default.
        s->rx_given = true;
        return true;
    case TX: s->tx_timeout_ms = value; return true;
    case HANDLE:
        if (s->port_given) return false;
        s->port_handle = value;
        s->port_given = true;
        s->close_at_end = false;
        return true;
    case DEVICE:
    case BARE_PATH:
        if (s->port_given) return false;
        // A bare path was matched by its own first characters, so the whole argument is the path;
        // "device:" is cut off.
        s->device_path = action == DEVICE ? value_text : argument;
        s->port_given = true;
        return true;
    case COMMANDS:
        // Only 0, 1 or 2 as a number; a word or nothing is refused.
        if (*value_text < '0' || *value_text > '9' || value > 2) return false;
        s->commands = (int)value;
        return true;
    case END: return add_end(s, 'e', value_text);
    case FAIL: return add_end(s, 'f', value_text);
    case PROMPT: return add_end(s, 'p', value_text);
    case FLOW: return set_flow(s, value_text);
    case FORMAT: return set_format(s, value_text);
    case WAIT: s->wait_ms = value; return true;
    }
    return false;
}

}  // namespace

uint32_t model_number(const char *text) {
    while (is_space(*text)) text++;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    // After the sign strtoul wants a digit at once (a base prefix starts
    // with one); this keeps strtoull from skipping white space again.
    if (*text < '0' || *text > '9') return 0;
    errno = 0;
    unsigned long long magnitude = strtoull(text, 0, 0);
    // Overflow gives the highest value whatever the sign, so this must come before the negation.
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    uint32_t value = (uint32_t)magnitude;
    // Unsigned subtraction wraps: "-1" gives 4294967295.
    return negative ? 0u - value : value;
}

bool model_arguments(ModelSettings *settings, int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const Word *found = 0;
        for (const Word &word : words) {
            if (starts_with(argv[i], word.text)) {
                found = &word;
                break;
            }
        }
        if (!found) return false;
        if (!apply(settings, found->action, argv[i],
                   argv[i] + strlen(found->text)))
            return false;
    }
    // Done after the loop because rx-timeout: may follow the end text it belongs to.
    if (settings->end_count > 0 && !settings->rx_given) settings->rx_timeout_ms = 10000;
    // Only a port named by its path is waited for.
    bool network = names_network(settings->device_path);
    if (settings->wait_ms != 0 && (settings->device_path == nullptr || network))
        return false;
    // A raw TCP port has no line to set up.
    bool line_set = settings->baud_given || settings->flow || settings->format;
    if (line_set && settings->device_path != nullptr &&
        starts_with(settings->device_path, "socket://"))
        return false;
    // Also passed by a port given as path or handle, since the number then still has its default
    // of 1; com:0 and com:10 fail here.
    return settings->port_number >= 1 && settings->port_number <= 9;
}
