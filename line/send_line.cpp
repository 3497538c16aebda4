#include "send_line.h"

#include <string.h>

#include "white_space.h"

enum {
    CARRIAGE_RETURN = '\r',
    DTR_UP = '^',
    DTR_DOWN = 'v',
    SHORT_PAUSE = '`',
    LONG_PAUSE = '~',
    MID_LINE_RETURN = '|',
    ESCAPE = '\\',
    // After an escape, under commands:2 only.
    RTS_UP = '+',
    RTS_DOWN = '-',
    SEND_BREAK = 'K',
    NO_LINE_END = 'c',
    SHORT_PAUSE_MS = 50,
    LONG_PAUSE_MS = 1000
};

int is_blank_line(const char *line) {
    while (is_white_space(*line)) line++;
    return *line == 0;
}

// Cuts trailing white space; returns the length left.
static size_t trim(char *line) {
    size_t length = strlen(line);
    while (length > 0 && is_white_space(line[length - 1])) length--;
    line[length] = 0;
    return length;
}

static void append_return(char *line, size_t length) {
    line[length] = CARRIAGE_RETURN;
    line[length + 1] = 0;
}

// Cuts trailing white space and ends the line in exactly one CR: a final
// vertical bar becomes that CR.  Returns zero for a blank line.
static int trim_and_terminate(char *line) {
    size_t length = trim(line);
    if (length == 0) return 0;
    if (line[length - 1] == MID_LINE_RETURN)
        line[length - 1] = CARRIAGE_RETURN;
    else
        append_return(line, length);
    return 1;
}

static int write_segment(PortHandle port, const char *segment) {
    return segment[0] == 0 || port_write_text(port, segment);
}

// Changes DTR or pauses as the control character says, once the text
// before it is out.
static int change_dtr_or_pause(PortHandle port, char control) {
    switch (control) {
    case DTR_UP: return port_set_dtr(port, 1);
    case DTR_DOWN: return port_set_dtr(port, 0);
    case SHORT_PAUSE: port_pause(SHORT_PAUSE_MS); return 1;
    case LONG_PAUSE: port_pause(LONG_PAUSE_MS); return 1;
    }
    return 1;
}

static int is_dtr_or_pause(char c) {
    return c == DTR_UP || c == DTR_DOWN || c == SHORT_PAUSE || c == LONG_PAUSE;
}

// Writes the segment up to and including the CR at `cr`, even when that
// CR is all there is.
static int write_through_return(PortHandle port, char *segment, char *cr) {
    *cr = CARRIAGE_RETURN;
    char kept = cr[1];
    cr[1] = 0;
    int sent = port_write_text(port, segment);
    cr[1] = kept;
    return sent;
}

// Set while send_line_extended sends its line: an escape then may be one
// of the two-character sequences below rather than plain text.
static int sequences_act;

// `at` is a backslash: whether it and the byte after it are a sequence.
// "\c" counts only where it ends the line, before the line's CR.
static int is_sequence(const char *at) {
    char next = at[1];
    if (next == RTS_UP || next == RTS_DOWN || next == SEND_BREAK) return 1;
    return next == NO_LINE_END && at[2] == CARRIAGE_RETURN && at[3] == 0;
}

static int act_on_sequence(PortHandle port, char code) {
    switch (code) {
    case RTS_UP: return port_set_rts(port, 1);
    case RTS_DOWN: return port_set_rts(port, 0);
    case SEND_BREAK: return port_send_break(port);
    }
    return 1;
}

int send_line(PortHandle port, char *line) {
    if (!trim_and_terminate(line)) return 1;
    char *segment = line;
    for (char *at = line; *at; at++) {
        if (*at == ESCAPE && sequences_act && is_sequence(at)) {
            char code = at[1];
            *at = 0;
            if (!write_segment(port, segment)) return 0;
            // The line ends here, and its CR stays unsent.
            if (code == NO_LINE_END) return 1;
            if (!act_on_sequence(port, code)) return 0;
            at++;  // the sequence's letter, passed over
            segment = at + 1;
        } else if (*at == ESCAPE) {
            // The escaped byte moves into the backslash's place and is
            // passed over as plain text.
            memmove(at, at + 1, strlen(at + 1) + 1);
            if (*at == 0) break;
        } else if (is_dtr_or_pause(*at)) {
            char control = *at;
            *at = 0;
            if (!write_segment(port, segment) || !change_dtr_or_pause(port, control)) return 0;
            segment = at + 1;
        } else if (*at == MID_LINE_RETURN) {
            if (!write_through_return(port, segment, at)) return 0;
            segment = at + 1;
        }
    }
    return write_segment(port, segment);
}

int send_plain_line(PortHandle port, char *line) {
    size_t length = trim(line);
    if (length == 0) return 1;
    append_return(line, length);
    return port_write_text(port, line);
}

int send_line_extended(PortHandle port, char *line) {
    sequences_act = 1;
    int sent = send_line(port, line);
    sequences_act = 0;
    return sent;
}
