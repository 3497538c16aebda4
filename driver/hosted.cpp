/*
 * Gets the run its port, either by setting up a handle it was given or by opening a numbered port,
 * and gives it back at the end; a port of 0 means failure, already reported.
 */
#include "hosted.h"

#include <stdio.h>

#include "platform.h"
#include "report.h"

static PortHandle adopt_inherited(PortSettings *settings) {
    fprintf(stderr, "Using communication handle 0x%08x...\n",
            (unsigned)(uintptr_t)settings->port_handle);
    // Must come before port_setup changes the port, since give_back_port restores this state.
    port_save_state(settings->port_handle);
    if (settings->baud_given)
        fprintf(stderr, "Locking port to the %ld bps...\n",
                (long)settings->baud_rate);
    // Without a given baud rate, port_setup gets 0 rather than the rate in the settings.
    uint32_t baud = settings->baud_given ? settings->baud_rate : 0;
    if (!port_setup(settings->port_handle, baud, settings->rx_timeout_ms,
                    settings->tx_timeout_ms)) {
        report_error("Error setting up com");
        return 0;
    }
    return settings->port_handle;
}

PortHandle checked_open(PortHandle port) {
    if (port == 0) report_error("Error opening com");
    return port;
}

PortHandle take_hosted_port(PortSettings *settings) {
    if (settings->port_handle != 0) return adopt_inherited(settings);
    fprintf(stderr, "Opening COM%d and locking to the %ld bps...\n",
            (int)settings->port_number, (long)settings->baud_rate);
    return checked_open(port_open(settings->port_number, settings->baud_rate,
                                  settings->rx_timeout_ms,
                                  settings->tx_timeout_ms));
}

void give_back_port(const PortSettings *settings, PortHandle port) {
    port_restore_state(port);
    // Restoring comes first, while the handle is still open; with close_at_end zero the port stays
    // open.
    if (settings->close_at_end) port_close(port);
}
