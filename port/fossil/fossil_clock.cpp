// The layer's millisecond clock, made from the DOS date and time of day,
// and every wait on it, during which the processor is offered to a
// multitasker.
#include "fossil_layer.h"

enum {
    DOS_INTERRUPT = 0x21,
    DOS_IDLE_INTERRUPT = 0x28,
    MULTIPLEX_INTERRUPT = 0x2F,
    SYSTEM_INTERRUPT = 0x15
};

static const uint32_t MS_PER_DAY = 86400000u;

// A DOS date (year, month, day packed as read) and a time of day in ms.
struct DosStamp {
    uint32_t date;
    uint32_t time_ms;
};

static uint32_t read_dos_date(void) {
    DosRegisters r = {};
    r.ax = 0x2A00;  // returns CX year, DH month, DL day
    dos_interrupt(DOS_INTERRUPT, &r);
    return (uint32_t)r.cx << 16 | r.dx;
}

static uint32_t read_dos_time_ms(void) {
    DosRegisters r = {};
    r.ax = 0x2C00;  // returns CH hour, CL minute, DH second, DL hundredths
    dos_interrupt(DOS_INTERRUPT, &r);
    uint32_t hours = r.cx >> 8, minutes = r.cx & 0xFF;
    uint32_t seconds = r.dx >> 8, hundredths = r.dx & 0xFF;
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + hundredths * 10;
}

// A date and a time that belong together: when midnight passes between
// the two reads, the time read may belong to either day, so it is read
// again for the new one.
static DosStamp read_dos_stamp(void) {
    DosStamp stamp;
    stamp.date = read_dos_date();
    stamp.time_ms = read_dos_time_ms();
    uint32_t date_after = read_dos_date();
    if (date_after != stamp.date) {
        stamp.date = date_after;
        stamp.time_ms = read_dos_time_ms();
    }
    return stamp;
}

// How far the clock moves from one stamp to the next.  A change of date
// counts as one midnight passed; a time of day that went back on the same
// date (someone set the clock) counts as no movement, so that the clock
// neither runs backwards nor stands still until the old time comes back.
static uint32_t clock_step(const DosStamp *before, const DosStamp *now) {
    if (now->date != before->date)
        return MS_PER_DAY - before->time_ms + now->time_ms;
    if (now->time_ms < before->time_ms) return 0;
    return now->time_ms - before->time_ms;
}

static struct {
    int started;
    DosStamp last;
    uint32_t elapsed_ms;
} run_clock;

uint32_t clock_ms(void) {
    DosStamp now = read_dos_stamp();
    if (run_clock.started)
        run_clock.elapsed_ms += clock_step(&run_clock.last, &now);
    run_clock.started = 1;
    run_clock.last = now;
    return run_clock.elapsed_ms;
}

void release_time_slice(void) {
    DosRegisters r = {};
    r.ax = 0x1680;  // Windows, OS/2 and DPMI hosts: give up the time slice
    dos_interrupt(MULTIPLEX_INTERRUPT, &r);
    if ((r.ax & 0xFF) == 0) return;  // AL = 00h: the slice was given away
    r = DosRegisters();
    r.ax = 0x1000;  // DESQview and TopView: give up the processor
    dos_interrupt(SYSTEM_INTERRUPT, &r);
    r = DosRegisters();
    dos_interrupt(DOS_IDLE_INTERRUPT, &r);
}

void wait_ms(Millis ms) {
    uint32_t wait = ms != 0 ? ms : 1;  // a wait lasts until the clock moves
    uint32_t start = clock_ms();
    // The deadline is start + wait; counting the milliseconds elapsed rather
    // than comparing readings with that sum keeps the wait right when the
    // 32-bit clock wraps (after 49 days), where the sum would end it at once
    // or hold it for another 49 days.
    while (clock_ms() - start < wait) release_time_slice();
}

void port_pause(Millis ms) { wait_ms(ms); }

// Ctrl-C and Ctrl-Break keep DOS's own handling here: nothing asks a run
// to unwind.
int port_interrupted(void) { return 0; }
