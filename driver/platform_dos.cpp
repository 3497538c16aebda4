// The DOS build's pieces of the driver: no inherited handles, and a port
// that is always opened and closed.  What it shares with the Windows build
// is in platform_unwatched.cpp.
#include <stdio.h>

#include "platform.h"
#include "port_fossil.h"
#include "report.h"
#include "version.h"

const BuildMark this_build = DOS_BUILD;

const int numbers_read_strictly = 0;

// Our runtime buffers standard output already and writes standard error at
// the end of every call.
void set_up_streams(void) {}

void print_banner(void) {
    fputs("sercon/dos " SERCON_VERSION ", line terminal for serial ports over FOSSIL\n"
          "Bug reports and questions: " SERCON_CONTACT "\n",
          stderr);
}

void print_usage(void) {
    fputs("usage: sercon [com:n] [baud:n] [rx-timeout:ms] [tx-timeout:ms]\n"
          "defaults: com:1 baud:57600 rx-timeout:250 tx-timeout:2000\n",
          stderr);
}

// Nothing to ask: every argument is a keyword.
int answer_alone(const char *, int *) { return 0; }

// The FOSSIL driver's own speed and format stand unless "baud:" asks for
// one: a rate of 0 tells the port layer to set neither.  A rate that the
// FOSSIL driver cannot be given leaves its speed too, and says so.
PortHandle take_port(PortSettings *settings) {
    fprintf(stderr, "Opening COM%d...\n", (int)settings->port_number);
    uint32_t baud = settings->baud_given ? settings->baud_rate : 0;
    PortHandle port = port_open(settings->port_number, baud,
                                settings->rx_timeout_ms,
                                settings->tx_timeout_ms, &settings->line);
    if (port == 0) report_port_error("Error opening");
    else if (port->speed_left_to_driver != 0)
        fprintf(stderr, "Speed %lu left to the FOSSIL driver\n",
                (unsigned long)port->speed_left_to_driver);
    return port;
}

// Nothing was inherited, so nothing is restored: the port is closed.
void give_back_port(const PortSettings *, PortHandle port) {
    port_close(port);
}
