// Opening and closing a port, the purge, DTR and RTS, and the reasons a
// failure leaves.
#include "fossil_layer.h"

enum { FOSSIL_SIGNATURE = 0x1954 };  // AX after initialisation

FossilPort port_table[FOSSIL_PORT_COUNT];

const char reason_no_error[] = "No error";
const char reason_no_fossil[] = "No fossil installed";
const char reason_no_dtr[] = "Cannot switch DTR";
const char reason_tx_jam[] = "TX Jam";
const char reason_format_needs_baud[] = "format: needs baud: under DOS";
const char reason_format_needs_settable_speed[] =
    "format: needs a speed the FOSSIL driver can set";
const char reason_no_rts[] = "RTS not supported";
const char *last_error_text = reason_no_error;

// Once reported, a reason is spent: the next report without a failure
// of its own says "No error".
const char *port_failure_reason(char *, size_t) {
    const char *reason = last_error_text;
    last_error_text = reason_no_error;
    return reason;
}

// Runs the whole close with the reason of the failure that caused it kept.
static PortHandle close_after_failure(PortHandle port) {
    const char *reason = last_error_text;
    port_close(port);
    last_error_text = reason;
    return 0;
}

// Without "baud:" (a rate of 0) no speed or format is set: the FOSSIL
// driver's stand.  Both functions that set a format set the speed too, so a
// format alone cannot be had.
PortHandle port_open(PortNumber number, uint32_t baud, Millis rx, Millis tx,
                     const LineSettings *line) {
    const LineSettings *choice = line != 0 ? line : &eight_n_one;
    PortHandle port = &port_table[number - 1];
    port->reads_promptly = 0;
    port->tx_timeout_ms = tx;
    port->rx_timeout_ms = rx;
    port->speed_left_to_driver = 0;
    if (baud == 0 && line != 0 && line->data_bits != 0) {
        last_error_text = reason_format_needs_baud;
        return 0;
    }
    DosRegisters r = fossil_registers(port, FOSSIL_INITIALISE, 0);
    r.bx = 0;  // no Ctrl-C flag for the FOSSIL driver to set
    fossil_interrupt(&r);
    if (r.ax != FOSSIL_SIGNATURE) {
        last_error_text = reason_no_fossil;
        return 0;
    }
    uint8_t highest = (uint8_t)(r.bx & 0xFF);
    port->highest_function = highest;
    if (baud != 0 && !set_speed_and_format(port, baud, choice, highest))
        return close_after_failure(port);
    call_fossil(port, FOSSIL_FLOW_CONTROL, flow_value(choice->flow));
    port_purge(port);
    if (port_set_dtr(port, 1)) return port;
    // The close lowers DTR again, which may fail too; the reason reported
    // is the failed raise.
    return close_after_failure(port);
}

void port_close(PortHandle port) {
    if (port == 0) return;
    port_purge(port);  // what still waits to go out is dropped, not sent
    port_set_dtr(port, 0);
    call_fossil(port, FOSSIL_DEINITIALISE, 0);
}

int port_purge(PortHandle port) {
    call_fossil(port, FOSSIL_PURGE_OUTPUT, 0);
    call_fossil(port, FOSSIL_PURGE_INPUT, 0);
    return 1;
}

int port_set_dtr(PortHandle port, int on) {
    uint8_t wanted = on ? 1 : 0;
    DosRegisters r = fossil_registers(port, FOSSIL_SET_DTR, wanted);
    fossil_interrupt(&r);
    // The function answers nothing; a FOSSIL driver that did the change
    // leaves AL as it was given.
    if ((r.ax & 0xFF) == wanted) return 1;
    last_error_text = reason_no_dtr;
    return 0;
}

// The FOSSIL interface has no function for RTS, which the FOSSIL driver
// keeps for its own flow control.
int port_set_rts(PortHandle, int) {
    last_error_text = reason_no_rts;
    return 0;
}
