#include "receive_response.h"

#include <stdio.h>

#include "line_ends.h"
#include "report.h"

int receive_response(PortHandle port) {
    char buffer[RECEIVE_BUFFER_SIZE];
    int missing_line_end = 0;
    int result = 1;
    for (;;) {
        uint32_t count = RECEIVE_BUFFER_SIZE - 1;
        if (!port_read_chunk(port, buffer, &count)) {
            result = 0;
            report_error("Error reading from com");
            break;
        }
        if (count == 0) break;
        size_t length = normalise_line_ends(buffer, count);
        // Written by length, so that a zero byte from the device does not
        // cut the rest of the chunk off.
        fwrite(buffer, 1, length, stdout);
        missing_line_end = buffer[length - 1] != '\n';
    }
    if (missing_line_end) fputc('\n', stdout);
    fflush(stdout);
    return result;
}
