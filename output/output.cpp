#include "output.h"

#include <stdio.h>

#include "port.h"
#include "report.h"

// Set when standard output has failed: that is reported once, and
// nothing more is written, so that the run can end.
static int output_failed;

int print_output(const char *bytes, size_t length, int flush) {
    if (output_failed) return 0;
    // Written by length, not as a string: a zero byte from the device is
    // printed like any other, where a string would end there and lose the
    // rest of what the device sent.
    int written = length == 0 || fwrite(bytes, 1, length, stdout) == length;
    if (written && flush) written = fflush(stdout) == 0;
    if (written) return 1;
    output_failed = 1;
    // A reader that went away with SIGPIPE caught ends the run by the
    // signal, not by an error.
    if (!port_interrupted()) report_stream_error("Error writing output");
    return 0;
}
