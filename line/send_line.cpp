// The line sender.  Its parts: the line language (which bytes act, and
// how: act_on_command, the one place that decides), the scan of one piece's
// text with its escapes, and the carrying over from piece to piece of what
// a piece's end leaves undecided (trailing white space, a backslash, an
// escaped bar, a "\c") until the next piece, or the line's end, decides it.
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

// The length of `text` without its trailing white space.
static size_t length_without_trailing_white_space(const char *text) {
    size_t length = strlen(text);
    while (length > 0 && is_white_space(text[length - 1])) length--;
    return length;
}

static int write_segment(PortHandle port, const char *segment) {
    return segment[0] == 0 || port_write_text(port, segment);
}

// ---- The line language ----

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

// Acts on the byte at `at` where it is a command, writing the text of the
// segment before it first; *segment then starts after it.  Plain text is
// left in the segment.
static int act_on_command(LineSend *send, char **segment, char *at) {
    if (is_dtr_or_pause(*at)) {
        char control = *at;
        *at = 0;
        if (!write_segment(send->port, *segment) ||
            !change_dtr_or_pause(send->port, control))
            return 0;
        *segment = at + 1;
    } else if (*at == MID_LINE_RETURN) {
        if (!write_through_return(send->port, *segment, at)) return 0;
        *segment = at + 1;
        send->return_sent = 1;
    }
    return 1;
}

// ---- The sequences of commands:2: an escape and the byte after it ----

static int is_rts_or_break(char c) {
    return c == RTS_UP || c == RTS_DOWN || c == SEND_BREAK;
}

// Changes RTS or sends a BREAK as the sequence's byte at `at` (its
// backslash already gone) says, once the segment before it is out;
// *segment then starts after it.
static int act_on_sequence(LineSend *send, char **segment, char *at) {
    char code = *at;
    *at = 0;
    if (!write_segment(send->port, *segment)) return 0;
    *segment = at + 1;
    switch (code) {
    case RTS_UP: return port_set_rts(send->port, 1);
    case RTS_DOWN: return port_set_rts(send->port, 0);
    case SEND_BREAK: return port_send_break(send->port);
    }
    return 1;
}

// Whether nothing follows `at` in what came: the end of a piece's text, or
// the line end that terminate put at the end of the line, or the CR of a
// final bar (a CR that the line itself ended in is trailing white space,
// cut before).
static int ends_what_came(const LineSend *send, const char *at) {
    return at[1] == 0 || (at[1] == CARRIAGE_RETURN && at[2] == 0) ||
           strcmp(at + 1, send->line_end) == 0;
}

// Whether a vertical bar alone follows `at` to the end of a piece's text:
// the line's final bar where nothing but white space comes after it.
static int bar_ends_piece(const char *at) {
    return at[1] == MID_LINE_RETURN && at[2] == 0;
}

// ---- One piece's text ----

// Acts on the line language in `text`, in place, writing the text between
// its commands.  The text after the last command is not written: *rest
// points at it.  *last_escaped is the escaped byte that ends the text, 0
// where none does.  A backslash that ends the text escapes the first byte
// of the next.  Under commands:2 an escaped c that ends what came, or that
// a bar alone follows to the piece's end, is not text but the mark that
// the line may end without its CR.
static int scan_piece(LineSend *send, char *text, char **rest,
                      char **last_escaped) {
    char *segment = text;
    *last_escaped = 0;
    for (char *at = text; *at;) {
        send->return_sent = 0;
        *last_escaped = 0;
        if (send->escape_pending) {
            // The byte after a backslash is plain text, whatever it is,
            // but for the sequences of commands:2.
            send->escape_pending = 0;
            if (send->commands == 2 && is_rts_or_break(*at)) {
                if (!act_on_sequence(send, &segment, at)) return 0;
                at++;
            } else if (send->commands == 2 && *at == NO_LINE_END &&
                       (ends_what_came(send, at) || bar_ends_piece(at))) {
                // Held, with a bar after it: the line's end decides what
                // they are.
                send->bar_after_no_line_end = at[1] == MID_LINE_RETURN;
                *at = 0;
                send->no_line_end = 1;
            } else {
                *last_escaped = at++;
            }
        } else if (*at == ESCAPE) {
            // Not sent: the byte after it moves into its place.
            memmove(at, at + 1, strlen(at + 1) + 1);
            send->escape_pending = 1;
        } else {
            if (!act_on_command(send, &segment, at)) return 0;
            at++;
        }
    }
    *rest = segment;
    return 1;
}

// Sends `text`, the part of a piece up to its trailing white space, acting
// on the line language where it is on.  The text after the last command is
// written too; where an escaped bar ends it and `line_ends` is zero, the
// bar is held instead, for the next piece to decide.
static int send_text(LineSend *send, char *text, int line_ends) {
    send->begun = 1;
    if (!send->commands) return write_segment(send->port, text);
    char *rest;
    char *last_escaped;
    if (!scan_piece(send, text, &rest, &last_escaped)) return 0;
    if (!line_ends && last_escaped != 0 && *last_escaped == MID_LINE_RETURN) {
        *last_escaped = 0;
        send->escaped_bar_held = 1;
    }
    return write_segment(send->port, rest);
}

// ---- What a piece's end carries over ----

// Sends what an earlier piece's end held back: the line went on after it.
static int release_held(LineSend *send) {
    if (send->escaped_bar_held && !port_write_text(send->port, "|")) return 0;
    if (send->no_line_end) {
        // A plain c, and the CR of a bar held with it.
        int bar = send->bar_after_no_line_end;
        if (!port_write_text(send->port, bar ? "c\r" : "c")) return 0;
        send->return_sent = bar;
    }
    send->escaped_bar_held = 0;
    send->no_line_end = 0;
    send->bar_after_no_line_end = 0;
    send->held[send->held_length] = 0;
    send->held_length = 0;
    return write_segment(send->port, send->held);
}

// Holds back `length` bytes of white space that end what came so far.  A
// run longer than the hold is sent as it stands, so the line then gets its
// CR however it ends.
static int hold_white_space(LineSend *send, const char *white, size_t length) {
    if (length == 0) return 1;
    // A backslash before white space escapes it into plain white space:
    // sent where the line goes on, cut where it ends.
    send->escape_pending = 0;
    if (send->held_length + length > HELD_WHITE_SPACE_MAX) {
        send->begun = 1;
        if (!release_held(send)) return 0;
    }
    if (length > HELD_WHITE_SPACE_MAX) {
        send->begun = 1;
        return port_write_text(send->port, white);
    }
    memcpy(send->held + send->held_length, white, length);
    send->held_length += length;
    return 1;
}

// The line ends after what came: trailing white space goes, and one CR
// ends a line that is not blank, unless a vertical bar's CR already has
// or a "\c" leaves it unsent.
static int end_after_held(LineSend *send) {
    send->held_length = 0;
    if (send->no_line_end) return 1;
    // An escaped vertical bar that ends the line is its CR, as any final
    // bar is.
    if (send->escaped_bar_held) return port_write_text(send->port, "\r");
    if (send->begun && !send->return_sent)
        return port_write_text(send->port, send->line_end);
    return 1;
}

// Ends `piece`, whose text is `length` bytes long (and not empty), in the
// line end: a final vertical bar becomes a CR in its place, in the line
// language.
static void terminate(LineSend *send, char *piece, size_t length) {
    if (send->commands && piece[length - 1] == MID_LINE_RETURN) {
        piece[length - 1] = CARRIAGE_RETURN;
        piece[length] = 0;
    } else {
        memcpy(piece + length, send->line_end, strlen(send->line_end) + 1);
    }
}

// Where a piece's text, `length` bytes, is a vertical bar alone right
// after a "\c" that the piece before ended in: holds the bar with it, as
// the scan holds one in the same piece, and says so.  Where nothing but
// white space follows, the bar is the line's CR and the "\c" leaves it
// unsent, as in a line that came whole.
static int holds_bar_after_no_line_end(LineSend *send, const char *piece,
                                       size_t length) {
    if (!send->no_line_end || send->bar_after_no_line_end ||
        send->held_length != 0 || length != 1 || piece[0] != MID_LINE_RETURN)
        return 0;
    send->bar_after_no_line_end = 1;
    return 1;
}

void line_send_start(LineSend *send, PortHandle port, int commands) {
    memset(send, 0, sizeof *send);
    send->port = port;
    send->commands = commands;
    send->line_end = "\r";
}

int line_send_piece(LineSend *send, char *piece) {
    size_t length = strlen(piece);
    size_t text_length = length_without_trailing_white_space(piece);
    if (text_length == 0) return hold_white_space(send, piece, length);
    if (holds_bar_after_no_line_end(send, piece, text_length))
        return hold_white_space(send, piece + 1, length - 1);
    if (!release_held(send)) return 0;
    // The text goes now and the piece's trailing white space waits.  The
    // scan edits only the text, before the terminator put in the place of
    // the first white byte.
    char first_white = piece[text_length];
    piece[text_length] = 0;
    if (!send_text(send, piece, 0)) return 0;
    piece[text_length] = first_white;
    return hold_white_space(send, piece + text_length, length - text_length);
}

int line_send_end(LineSend *send, char *piece) {
    size_t text_length = length_without_trailing_white_space(piece);
    if (text_length == 0 ||
        holds_bar_after_no_line_end(send, piece, text_length))
        return end_after_held(send);
    if (!release_held(send)) return 0;
    terminate(send, piece, text_length);
    return send_text(send, piece, 1);
}

int send_line(PortHandle port, char *line) {
    LineSend send;
    line_send_start(&send, port, 1);
    return line_send_end(&send, line);
}

int send_plain_line(PortHandle port, char *line) {
    LineSend send;
    line_send_start(&send, port, 0);
    return line_send_end(&send, line);
}

int send_line_extended(PortHandle port, char *line) {
    LineSend send;
    line_send_start(&send, port, 2);
    return line_send_end(&send, line);
}
