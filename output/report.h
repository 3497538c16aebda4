// Every report the program writes on the standard error stream: one line
// each, "message: reason".
#ifndef SERCON_REPORT_H
#define SERCON_REPORT_H

#include <stddef.h>

// What the reports about the port call it: "com", unless the port was
// named by its path (POSIX build), whose path it then is.  Set before the
// port is taken.
void name_port_in_reports(const char *name);

// Prints "message: reason" on the standard error stream, the reason being
// the one the last failing port operation left.
void report_error(const char *message);

// The same for a failure of the port itself, which the report names after
// the message: report_port_error("Error sending to") prints "Error sending
// to com: reason", or the port's path in place of "com".
void report_port_error(const char *message);

// The same for a failed read or write of a standard stream, the reason
// being the C runtime's text for errno (in the DOS build, our runtime's).
void report_stream_error(const char *message);

// A fail line that ended a response: "Error from device: " and the
// `length` bytes of `line` as they came, then ` (to "sent_line")` where
// the response was due to a line sent (`sent_line` 0: none was).
void report_device_error(const char *line, size_t length,
                         const char *sent_line);

// A response due to the line `sent_line` that reached none of its ends:
// "Error reading from com: no answer to "sent_line"", the port named as in
// report_port_error.
void report_no_response(const char *sent_line);

// A text awaited before the first line that did not come: "Error reading
// from com: "text" never came", the port named as in report_port_error.
void report_text_never_came(const char *text);

// An upload that failed: "Error uploading FILE: what".
void report_upload_error(const char *file_name, const char *what);

// A refused argument: "Error in argument "argument": why", and where the
// argument seems to mean something else, " (hint)" ("the port
// /dev/ttyUSB0?", "baud:115200?"; 0: no hint).
void report_argument_error(const char *argument, const char *why,
                           const char *hint);

// What ends each report and status line: an LF, or where the terminal
// they go to has its output processing off (the console), CR LF.
void set_report_line_end(const char *line_end);
const char *report_line_end(void);

#endif
