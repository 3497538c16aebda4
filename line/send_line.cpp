// The line sender reads the line a byte at a time.  Its parts: the line
// language over each byte (text, or the byte after an escape: take_byte,
// the one place that decides what a byte does), the text it gathers in
// place between two writes, and the held tail: the raw input at the end of
// what came that the line's end could still change (trailing white space,
// after a bar, an escaped bar, a "\c" or a "\c|", or a lone backslash).
// The next byte that is not white space decides the tail as going on and
// it is read as any other bytes are; the line's end decides it as the end.
// Where the line was cut into pieces does not change what either does.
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
    // After an escape, with the sequences only.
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

// ---- Text on its way out ----

// Decided text not written yet, gathered in the buffer it came in: each
// byte kept goes to `end`, never past the place it was read from, so the
// escapes that are not sent leave no gaps.
struct LineText {
    char *start;
    char *end;
};

static void keep(LineText *text, char c) { *text->end++ = c; }

// Writes the text gathered so far, where there is any, lending the byte
// after it for the terminator.
static int write_text(PortHandle port, LineText *text) {
    if (text->end == text->start) return 1;
    char lent = *text->end;
    *text->end = 0;
    int written = port_write_text(port, text->start);
    *text->end = lent;
    text->start = text->end;
    return written;
}

// ---- The line language, one byte at a time ----

// Changes DTR or pauses as the control character says.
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

// Changes RTS or sends a BREAK as the sequence's byte says.
static int change_rts_or_break(PortHandle port, char code) {
    switch (code) {
    case RTS_UP: return port_set_rts(port, 1);
    case RTS_DOWN: return port_set_rts(port, 0);
    case SEND_BREAK: return port_send_break(port);
    }
    return 1;
}

static int is_rts_or_break(char c) {
    return c == RTS_UP || c == RTS_DOWN || c == SEND_BREAK;
}

// The byte after a backslash is plain text, whatever it is, but for the
// sequences.
static int take_escaped(LineSend *send, LineText *text, char c) {
    if (send->language == LANGUAGE_WITH_SEQUENCES && is_rts_or_break(c))
        return write_text(send->port, text) && change_rts_or_break(send->port, c);
    keep(text, c);
    return 1;
}

// Acts on `c` where it is a command, once the text before it is out, and
// keeps it in `text` where it is text.  A bar is a CR that goes out at
// once with the text before it, also where it is all there is.
static int take_byte(LineSend *send, LineText *text, char c) {
    if (send->state == AFTER_ESCAPE) {
        send->state = IN_TEXT;
        return take_escaped(send, text, c);
    }
    if (send->language == LANGUAGE_OFF) {
        keep(text, c);
    } else if (c == ESCAPE) {
        send->state = AFTER_ESCAPE;
    } else if (c == MID_LINE_RETURN) {
        keep(text, CARRIAGE_RETURN);
        return write_text(send->port, text);
    } else if (is_dtr_or_pause(c)) {
        return write_text(send->port, text) && change_dtr_or_pause(send->port, c);
    } else {
        keep(text, c);
    }
    return 1;
}

// ---- The held tail ----

// The piece being read: its decided text, and how many bytes at the end
// of the held tail it gave.
struct LinePiece {
    LineText text;
    size_t held_here;
};

// Whether the held tail is `bytes`, no more and no less.
static int holds(const LineSend *send, const char *bytes) {
    return send->held_length == strlen(bytes) &&
           memcmp(send->held, bytes, send->held_length) == 0;
}

// Whether `c` can begin a held tail: white space, and a bar or a backslash
// where the line language is on.
static int may_begin_tail(const LineSend *send, char c) {
    return is_white_space(c) ||
           (send->language != LANGUAGE_OFF &&
            (c == MID_LINE_RETURN || c == ESCAPE));
}

// Whether `c` leaves the held tail undecided: white space, and what makes
// a lone backslash a "\|" or a "\c", or a "\c" a "\c|".
static int continues_tail(const LineSend *send, char c) {
    if (is_white_space(c)) return 1;
    int sequences = send->language == LANGUAGE_WITH_SEQUENCES;
    if (holds(send, "\\")) return c == MID_LINE_RETURN || (sequences && c == NO_LINE_END);
    return sequences && c == MID_LINE_RETURN && holds(send, "\\c");
}

// Whether the held tail, where the line ends, leaves the line without its
// CR: a "\c", with a final bar or not.
static int tail_ends_without_return(const LineSend *send) {
    return send->language == LANGUAGE_WITH_SEQUENCES && send->held_length >= 2 &&
           send->held[0] == ESCAPE && send->held[1] == NO_LINE_END;
}

// The first `count` held bytes, where the line goes on after them: the
// line language's like any others.  Those that all came in this piece join
// its text, in the place they came from; what an earlier piece left goes
// out in writes of its own (the piece's text is empty then).
static int release_held(LineSend *send, LinePiece *piece, size_t count) {
    LineText own = {send->held, send->held};
    LineText *text = piece->held_here == send->held_length ? &piece->text : &own;
    for (size_t i = 0; i < count; i++)
        if (!take_byte(send, text, send->held[i])) return 0;
    if (!write_text(send->port, &own)) return 0;
    send->held_length -= count;
    memmove(send->held, send->held + count, send->held_length);
    if (piece->held_here > send->held_length) piece->held_here = send->held_length;
    return 1;
}

// The white space of the held tail, after the bytes that begin it.
static size_t held_white_space(const LineSend *send) {
    size_t head = 0;
    while (head < send->held_length && !is_white_space(send->held[head])) head++;
    return send->held_length - head;
}

// Holds `c` at the end of the tail.  White space past the hold goes out
// as it stands, what earlier pieces left first, so the line then gets its
// CR however it ends.
static int hold(LineSend *send, LinePiece *piece, char c) {
    if (is_white_space(c) && held_white_space(send) == HELD_WHITE_SPACE_MAX) {
        size_t earlier = send->held_length - piece->held_here;
        send->begun = true;
        if (!release_held(send, piece, earlier ? earlier : send->held_length))
            return 0;
    }
    send->held[send->held_length++] = c;
    piece->held_here++;
    return 1;
}

// Reads one byte of the line: it goes on the held tail, decides it, or is
// taken as the language says.
static int read_byte(LineSend *send, LinePiece *piece, char c) {
    if (!is_white_space(c)) send->begun = true;
    if (send->held_length != 0 && continues_tail(send, c)) return hold(send, piece, c);
    if (!release_held(send, piece, send->held_length)) return 0;
    // After a lone backslash the byte is text, however it looks.
    if (send->state == IN_TEXT && may_begin_tail(send, c)) return hold(send, piece, c);
    return take_byte(send, &piece->text, c);
}

static int read_piece(LineSend *send, char *bytes, LinePiece *piece) {
    piece->text.start = bytes;
    piece->text.end = bytes;
    piece->held_here = 0;
    for (char *at = bytes; *at; at++)
        if (!read_byte(send, piece, *at)) return 0;
    return 1;
}

void line_send_start(LineSend *send, PortHandle port, LineLanguage language) {
    memset(send, 0, sizeof *send);
    send->port = port;
    send->language = language;
    send->state = IN_TEXT;
    send->line_end = "\r";
}

int line_send_piece(LineSend *send, char *piece) {
    LinePiece read;
    return read_piece(send, piece, &read) && write_text(send->port, &read.text);
}

// Cuts the white space that ends `text`, which is the line's: it need not
// wait for anything.
static void cut_trailing_white_space(char *text) {
    size_t length = strlen(text);
    while (length > 0 && is_white_space(text[length - 1])) length--;
    text[length] = 0;
}

// Whether the held tail, where the line ends, is a final bar or escaped
// bar: its CR ends the line in place of the line end.
static int tail_ends_in_bar(const LineSend *send) {
    return send->language != LANGUAGE_OFF && send->held_length >= 1 &&
           (send->held[0] == MID_LINE_RETURN ||
            (send->held[0] == ESCAPE && send->held_length >= 2 &&
             send->held[1] == MID_LINE_RETURN));
}

// The line ends after the held tail: its white space goes, and the line
// end (a CR unless set otherwise) ends a line that is not blank, the CR of
// a final bar or escaped bar where the tail begins with one, unless a "\c"
// leaves it unsent.  It goes out with the piece's last text, in the room
// past it.
int line_send_end(LineSend *send, char *piece) {
    LinePiece read;
    cut_trailing_white_space(piece);
    if (!read_piece(send, piece, &read)) return 0;
    if (send->begun && !tail_ends_without_return(send)) {
        const char *end = tail_ends_in_bar(send) ? "\r" : send->line_end;
        while (*end) keep(&read.text, *end++);
    }
    send->held_length = 0;
    return write_text(send->port, &read.text);
}

int send_line(PortHandle port, char *line) {
    LineSend send;
    line_send_start(&send, port, LANGUAGE_ON);
    return line_send_end(&send, line);
}

int send_plain_line(PortHandle port, char *line) {
    LineSend send;
    line_send_start(&send, port, LANGUAGE_OFF);
    return line_send_end(&send, line);
}

int send_line_extended(PortHandle port, char *line) {
    LineSend send;
    line_send_start(&send, port, LANGUAGE_WITH_SEQUENCES);
    return line_send_end(&send, line);
}
