#ifndef SERCON_REPORT_H
#define SERCON_REPORT_H

// What the reports about the port call it: "com", unless the port was
// named by its path (POSIX build), whose path it then is.  Set before the
// port is taken.
void name_port_in_reports(const char *name);
const char *port_name_in_reports(void);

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

#endif
