// Standard output: the device's text, and the answers to --help,
// --version and "list".
#ifndef SERCON_OUTPUT_H
#define SERCON_OUTPUT_H

#include <stddef.h>

// Everything the program prints on standard output goes through here:
// `length` bytes, then a flush where `flush` is non-zero.  Zero when
// standard output failed.
int print_output(const char *bytes, size_t length, int flush);

#endif
