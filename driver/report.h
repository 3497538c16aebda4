#ifndef SERCON_REPORT_H
#define SERCON_REPORT_H

// Prints "message: reason" on the standard error stream, the reason being
// the one the last failing port operation left.
void report_error(const char *message);

#endif
