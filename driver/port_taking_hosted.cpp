// Taking and giving back the port, and "list", as the Windows and POSIX
// builds do them.
#include "port_taking_hosted.h"

#include <stdio.h>
#include <string.h>

#include "output.h"
#include "platform.h"
#include "report.h"

static PortHandle adopt_inherited(PortSettings *settings) {
    fprintf(stderr, "Using communication handle 0x%08x...\n",
            (unsigned)(uintptr_t)settings->port_handle);
    port_save_state(settings->port_handle);
    if (settings->baud_given)
        fprintf(stderr, "Locking port to the %ld bps...\n",
                (long)settings->baud_rate);
    uint32_t baud = settings->baud_given ? settings->baud_rate : 0;
    if (!port_setup(settings->port_handle, baud, settings->rx_timeout_ms,
                    settings->tx_timeout_ms, &settings->line)) {
        report_port_error("Error setting up");
        return 0;
    }
    return settings->port_handle;
}

// Reports a port that did not open ("Error opening com") and passes the
// result on.  An open that a signal ended is the signal's: the run ends by
// it, with no report.
static PortHandle checked_open(PortHandle port) {
    if (port == 0 && !port_interrupted()) report_port_error("Error opening");
    return port;
}

PortHandle open_by_name(PortSettings *settings) {
    // A raw TCP port has no speed to lock to.
    if (names_raw_socket(settings->device_path))
        fprintf(stderr, "Opening %s...\n", settings->device_path);
    else
        fprintf(stderr, "Opening %s and locking to the %ld bps...\n",
                settings->device_path, (long)settings->baud_rate);
    return checked_open(port_open_device(settings->device_path,
                                         settings->baud_rate,
                                         settings->rx_timeout_ms,
                                         settings->tx_timeout_ms,
                                         &settings->line));
}

PortHandle open_com_port(const PortSettings *settings) {
    return checked_open(port_open(settings->port_number, settings->baud_rate,
                                  settings->rx_timeout_ms,
                                  settings->tx_timeout_ms, &settings->line));
}

PortHandle take_hosted_port(PortSettings *settings) {
    if (settings->port_handle != 0) return adopt_inherited(settings);
    fprintf(stderr, "Opening COM%d and locking to the %ld bps...\n",
            (int)settings->port_number, (long)settings->baud_rate);
    return open_com_port(settings);
}

void give_back_port(const PortSettings *settings, PortHandle port) {
    port_restore_state(port);
    if (settings->close_at_end) port_close(port);
}

// The listing stops at the first line that cannot be printed.
static int print_port_line(void *output_failed, const char *line) {
    if (print_output(line, strlen(line), 0) && print_output("\n", 1, 0))
        return 1;
    *(int *)output_failed = 1;
    return 0;
}

int list_ports(void) {
    int output_failed = 0;
    int listed = port_list(print_port_line, &output_failed);
    if (!print_output("", 0, 1)) output_failed = 1;
    if (output_failed) return 1;
    if (listed) return 0;
    report_error("Error listing serial ports");
    return 1;
}
