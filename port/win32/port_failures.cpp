// The reasons the reports give for a failure of the Windows port layer:
// the thread's last-error code, which every failing call leaves (the
// system's, or one of the layer's own, port_win32.h), put in words.
#include <stdio.h>
#include <string.h>

#include "port.h"
#include "port_win32.h"
#include "win32_seam.h"

const char *port_own_reason(DWORD code) {
    if (code == ERROR_RTS_UNDER_FLOW_CONTROL) return "RTS is under flow control";
    return 0;
}

// White space as the C locale's isspace() sees it (space, \t \n \v \f \r).
static int is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static void cut_trailing_blanks(char *text) {
    size_t length = strlen(text);
    while (length > 0 && is_blank(text[length - 1])) length--;
    text[length] = 0;
}

// The system's text for `code`, in the console's (OEM) character set,
// without the line end and trailing blanks that the system's messages
// carry: a report is one line, ended by the report's own line end.  Where
// the system has no text for the code, or it does not fit, FormatMessageA
// leaves the buffer unset and returns 0; the code is then given as a
// number, so that the report still names the failure (a number can be
// looked up) instead of printing what the buffer happened to hold or
// nothing at all.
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
    cut_trailing_blanks(reason);
}

const char *port_failure_reason(char *room, size_t size) {
    describe_error(GetLastError(), room, size);
    return room;
}
