// A DOS for the host: implements dos_seam.h with a scripted FOSSIL driver,
// a DOS clock that moves only when told to, and counters for the idle
// calls, so that the FOSSIL layer runs under test on Linux.
#ifndef SERCON_FAKE_DOS_H
#define SERCON_FAKE_DOS_H

#include <stdint.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "dos_seam.h"

namespace fake_dos {

// Driver calls (interrupt 14h) in order, as text so that a test compares
// a whole sequence at once:
//   "init dx=0 bx=0"  "flow dx=0 al=02"  "purge-out dx=0"  "purge-in dx=0"
//   "dtr dx=0 al=1"   "write dx=0 cx=3 ax=3"  "read dx=0 cx=4095 ax=0"
//   "deinit dx=0"     "line dx=0 al=E3" (00h)
//   "ext-line dx=0 al=00 bx=0300 cx=0200" (1Eh)
//   "status dx=0 empty" ("busy" while bytes are held)
//   "break dx=0 al=1" "info dx=0 cx=19 ax=19" (1Bh)
//   "fossil dx=0 ah=0C" (a function the fake lacks, or 1Bh and 1Eh where
//   the script says it lacks them)
typedef std::vector<std::string> Calls;

enum { NO_FOSSIL_ANSWER = 0x0000, FOSSIL_ANSWER = 0x1954 };

struct Script {
    uint16_t init_answer = FOSSIL_ANSWER;  // AX that function 04h returns
    uint8_t highest_function = 0x1B;       // BL that function 04h returns
    bool dtr_confirms = true;  // false: 06h hands AL back as FFh
    // How many bytes each write call (19h) takes at most, in turn; once
    // these are used up every call takes `take_rest` (-1: all offered).
    std::deque<int> takes;
    int take_rest = -1;
    // True: what the driver takes goes out on the line at once.  False:
    // it stays held in the transmit buffer until drain_transmit().
    bool transmit_drains = true;
    // How many held bytes go out at each status look (function 03h); 0:
    // none, they stay until drain_transmit().
    unsigned status_sends = 0;
    // How many held bytes a second go out as the clock moves; 0: none.
    unsigned transmit_rate = 0;
    // The buffer sizes that function 1Bh reports; its free counts are
    // these less what the buffers hold (0 when they hold more).
    uint16_t transmit_size = 2048;
    uint16_t receive_size = 4096;
    // Function 1Bh: false, the driver claims it (highest_function) but
    // does nothing, leaving ES:DI and AX as given.  Else it copies up to
    // CX of the first `info_length` bytes of its record, after `info_edit`
    // (where set) has changed the record.
    bool info_fills = true;
    unsigned info_length = 19;
    std::function<void(uint8_t *record)> info_edit;
    // True: a multitasker answers interrupt 2Fh AX=1680h with AL=00h.
    bool releases_slice = false;
    // The clock moves `clock_step` hundredths by itself after every
    // `reads_per_step` reads of the time of day (AH=2Ch); 0: it moves only
    // through advance().
    uint32_t clock_step = 0;
    uint32_t reads_per_step = 1;
    // Sees every byte as it goes out on the line; may answer with arrive().
    std::function<void(const std::string &)> device;
};

struct Counters {
    int multiplex = 0;   // interrupt 2Fh
    int system = 0;      // interrupt 15h
    int dos_idle = 0;    // interrupt 28h
    int time_reads = 0;  // interrupt 21h AH=2Ch
    int date_reads = 0;  // interrupt 21h AH=2Ah
    int unexpected = 0;  // any other interrupt or DOS function
};

// Installs a script and forgets every record, buffer and counter.  The
// clock keeps running on from where it was.
void reset(const Script &script = Script());
// Forgets the calls, interrupts and counters so far, and nothing else.
void forget();
// The script in force, for a test to change between calls.
Script &script();

const Calls &driver_calls();
const Counters &counters();
// Every interrupt in order: "14:04", "21:2A", "21:2C", "2F", "15", "28".
const Calls &interrupts();

// Receive side: bytes put into the driver's receive buffer now, or when
// the clock reaches `hundredths` after the current time.
void arrive(const std::string &bytes);
void arrive_after(uint32_t hundredths, const std::string &bytes);
std::string receive_buffer();

// Transmit side.
std::string held();       // taken by the driver, not yet sent
std::string sent();       // gone out on the line
std::string discarded();  // dropped from the transmit buffer by a purge
void drain_transmit();

// The DTR level the driver was last told and confirmed: 1, 0, or -1
// before any change.
int dtr();

// The DOS clock.  Sets the date and time of day; moves it on.
void set_clock(int year, int month, int day, int hour, int minute,
               int second, int hundredths);
void advance(uint32_t hundredths);
// Hundredths since the fake was loaded, never going back.
uint64_t hundredths_now();
// hundredths_now() as it was when the time of day was last read.
uint64_t hundredths_at_last_read();

}  // namespace fake_dos

#endif
