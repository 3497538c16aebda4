// What the FOSSIL layer's tests share: a fake DOS reset for every test,
// and ways to read the fake's record.
#ifndef SERCON_FOSSIL_FIXTURE_H
#define SERCON_FOSSIL_FIXTURE_H

#include <gtest/gtest.h>

#include "fake_dos.h"
#include "port_fossil.h"

class FossilTest : public testing::Test {
protected:
    // A FOSSIL driver that takes and delivers everything, and a clock that
    // moves 10 ms on every read of the time, so that waits end.
    static fake_dos::Script working_driver() {
        fake_dos::Script script;
        script.clock_step = 1;
        return script;
    }

    void SetUp() override {
        fake_dos::reset(working_driver());
        // Noon, so that no test's clock passes midnight unless it means to.
        fake_dos::set_clock(2024, 6, 15, 12, 0, 0, 0);
        last_error_text = reason_no_error;
    }

    // Opens COM1 (DX = 0) at the driver's speed and forgets the calls the
    // opening made.
    PortHandle open_port(Millis rx = 250, Millis tx = 2000) {
        PortHandle port = port_open(1, 0, rx, tx);
        fake_dos::forget();
        return port;
    }

    // The waits between driver calls: runs of clock reads in the record of
    // interrupts.
    static int waits() {
        int count = 0;
        bool in_wait = false;
        for (const std::string &call : fake_dos::interrupts()) {
            bool driver = call.compare(0, 3, "14:") == 0;
            if (!driver && !in_wait) count++;
            in_wait = !driver;
        }
        return count;
    }

    // Milliseconds from `start` (a hundredths_now()) to the last reading
    // of the clock, which is the one that ended a wait.
    static uint64_t ms_waited(uint64_t start) {
        return (fake_dos::hundredths_at_last_read() - start) * 10;
    }
};

#endif
