#ifndef SERCON_REPORT_H
#define SERCON_REPORT_H

// Prints "message: reason" on the standard error stream, the reason being
// the one the last failing port operation left.
void report_error(const char *message);

// The same for a failed read or write of a standard stream, the reason
// being the C runtime's text for errno (in the DOS build, our runtime's).
void report_stream_error(const char *message);

#endif
