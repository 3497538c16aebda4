// The kinds of port of the POSIX port layer, each a table of operations,
// and the one place that tells them apart: the open, by the name's
// scheme (network_schemes.h).  A name without one is a tty's path.
#include "port_network.h"
#include "posix_layer.h"

const PortOperations tty_operations = {
    tty_open,              // open
    tty_put,               // put
    tty_take,              // take
    tty_send,              // send
    tty_has_pending,       // has_pending
    tty_let_out,           // let_out
    tty_let_out,           // drain
    tty_set_dtr,           // set_dtr
    tty_set_rts,           // set_rts
    tty_rts_is_handshake,  // rts_is_handshake
    tty_cts_off,           // cts_off
    tty_set_break,         // set_break
    tty_break_not_begun,   // break_not_begun
    tty_purge,             // purge
    tty_close,             // close
    tty_open_notice,       // open_notice
    1,                     // short_read_is_all
    1,                     // answer_follows_send
    1,                     // comes_back_after_hang_up
};

PosixPort port_state;

static const PortOperations *operations_for(const char *name) {
    const NetworkScheme *scheme = network_scheme_of(name);
    if (scheme == 0) return &tty_operations;
    return scheme->raw ? &socket_operations : &rfc2217_operations;
}

PortHandle port_open_device(const char *path, uint32_t baud, Millis rx,
                            Millis tx, const LineSettings *line) {
    return operations_for(path)->open(path, baud, rx, tx, line);
}
