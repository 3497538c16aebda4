// A port that records every operation in order and plays scripted reads
// and failures, for tests of the driver and the line exchange.
#ifndef SERCON_FAKE_PORT_H
#define SERCON_FAKE_PORT_H

#include <deque>
#include <string>
#include <vector>

#include "port.h"

namespace fake_port {

// One recorded operation, written as text so that a test compares a
// whole sequence at once: "write:A\r", "dtr:1", "rts:0", "break",
// "pause:50", "open:3 57600/250/2000", "open-device:/dev/x 57600/250/2000",
// "open:1 9600/250/2000 7E1 flow:2" (format and flow only where given),
// "setup:5 0/250/2000", "save", "restore", "drain", "close", "purge",
// "read", "read-promptly:250", "list", "wait", "interrupt".
typedef std::vector<std::string> Events;

struct Read {
    std::string bytes;
    int fails;  // non-zero: the read fails with `error`
    int error;
    int ended_early;  // non-zero: PORT_READ_ENDED_EARLY after `bytes`
};

struct Script {
    std::deque<Read> reads;       // after these, every read is quiet
    int fail_write_number = 0;    // the nth write (from 1) fails; 0 never
    int fail_dtr_number = 0;      // the nth DTR change fails; 0 never
    int fail_rts_number = 0;      // the nth RTS change fails; 0 never
    int fail_break_number = 0;    // the nth BREAK fails; 0 never
    int fail_open_error = 0;      // non-zero: port_open fails with it
    int fail_setup_error = 0;     // non-zero: port_setup fails with it
    int fail_drain_error = 0;     // non-zero: port_drain fails with it
    int write_error = 5;          // errno of a failing write or line change
    std::vector<std::string> ports;  // what port_list lists
    int fail_list_error = 0;      // non-zero: port_list fails with it
};

// Resets the record and installs a script.
void reset(const Script &script = Script());
const Events &events();
// Every byte written, in order.
std::string written();

Read chunk(const std::string &bytes);
Read failure(int error);
Read ended_early(const std::string &bytes);

}  // namespace fake_port

#endif
