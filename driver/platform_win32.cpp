// The Windows build's pieces of the driver: "handle:" for a communication
// handle inherited from a parent process, "device:" for a port by its
// name, and list.  What it shares with the DOS build is in
// platform_unwatched.cpp.
#include <stdio.h>

#include "platform.h"
#include "port_taking_hosted.h"
#include "report.h"
#include "version.h"

const BuildMark this_build = WIN32_BUILD;

const int numbers_read_strictly = 0;

enum { OUTPUT_BUFFER_SIZE = 8192 };

// The C runtime leaves standard output unbuffered on a character device (a
// console, or a pty under Wine), so that every byte of a response is a write
// of its own: about 3 KB/s under Wine.  Fully buffered, it goes out when the
// response reader flushes it.  Should setvbuf refuse, output is only slow.
// Standard error is unbuffered, so that a report is out whole before the
// program goes on; the C runtime under Wine held its last line end back
// until exit.
void set_up_streams(void) {
    static char output_buffer[OUTPUT_BUFFER_SIZE];
    setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    setvbuf(stderr, 0, _IONBF, 0);
}

void print_banner(void) {
    fputs("sercon/w32 " SERCON_VERSION ", line terminal for serial ports\n"
          "Bug reports and questions: " SERCON_CONTACT "\n",
          stderr);
}

// The two lines that scripts and users of this build have always seen;
// the keywords it has gained since are in the README and sercon(1).
void print_usage(void) {
    fputs("usage: sercon {[com:n]|handle:[0[x]]n} [baud:n] "
          "[rx-timeout:ms] [tx-timeout:ms]\n"
          "defaults: com:1 baud:57600 rx-timeout:250 tx-timeout:2000\n",
          stderr);
}

int answer_alone(const char *argument, int *status) {
    if (!is_word(argument, "list")) return 0;
    *status = list_ports();
    return 1;
}

PortHandle take_port(PortSettings *settings) {
    if (settings->device_path != 0) return open_by_name(settings);
    return take_hosted_port(settings);
}
