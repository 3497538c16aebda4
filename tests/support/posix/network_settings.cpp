// Sets a network port's data format and flow control through the port
// layer, for the tests of those requests against ser2net and a scripted
// server, until the command line has keywords for them:
//   network_settings rfc2217://host:port BITS PARITY STOP FLOW
// (FLOW none, rtscts or xonxoff).  Status 0 when the server agreed to
// all; otherwise 1 and the reason on standard error.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "port_network.h"
#include "port_posix.h"

static int failed(const char *what) {
    char reason[160];
    describe_port_failure(errno, reason, sizeof reason);
    fprintf(stderr, "%s: %s\n", what, reason);
    return 1;
}

static ComPortFlow flow_named(const char *name) {
    if (strcmp(name, "rtscts") == 0) return COM_FLOW_RTSCTS;
    if (strcmp(name, "xonxoff") == 0) return COM_FLOW_XONXOFF;
    return COM_FLOW_NONE;
}

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: network_settings NAME BITS PARITY STOP FLOW\n");
        return 2;
    }
    const Millis tx = 1000;
    PortHandle port = port_open_device(argv[1], 57600, 100, tx);
    if (port == 0) return failed("Error opening");
    int status = 0;
    if (!network_set_format(port, atoi(argv[2]), argv[3][0], atoi(argv[4]), tx))
        status = failed("Error setting the format");
    else if (!network_set_flow(port, flow_named(argv[5]), tx))
        status = failed("Error setting the flow control");
    port_close(port);
    return status;
}
