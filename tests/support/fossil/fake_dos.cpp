/*
 * Simulates the DOS side of a serial driver: interrupts 14h, 21h, 2Fh, 15h and 28h are answered
 * from a script, and logged and counted for the test. Calls enter through dos_interrupt and are
 * sorted by vector, then by the function in AH. Written bytes go to a held buffer and from there
 * to the sent record and the script's device callback; incoming bytes wait in a receive buffer
 * until read. Time is simulated too: advance() moves it, directly or through scripted reads of the
 * time, and so releases due arrivals and lets held bytes out at the transmit rate.
 */
#include "fake_dos.h"

#include <stdio.h>
#include <stdlib.h>

namespace fake_dos {
namespace {

// 8,640,000, the divisor that splits the calendar into whole days and a time of day.
const uint64_t HUNDREDTHS_PER_DAY = 24ull * 60 * 60 * 100;
const uint16_t SLOT_SEGMENT_BASE = 0x4000;
const uint16_t SLOT_OFFSET = 0x0020;
const int SLOT_COUNT = 8;
// Far more reads of the time than any wait under test needs: past this a
// wait is taken never to end, and the run stops rather than spin for the
// 49 days of a wrapped clock.
const int TIME_READS_MAX = 1000000;

struct Arrival {
    uint64_t at;  // on the `moved` count
    std::string bytes;
};

// All that reset() renews. Bytes on their way out are in exactly one of held, sent or discarded;
// those coming in move from arrivals to receive.
struct State {
    Script script;
    Calls calls;
    Calls interrupts;
    Counters counters;
    std::string receive;
    std::deque<Arrival> arrivals;
    std::string held;
    std::string sent;
    std::string discarded;
    // Stays -1 until a DTR change is confirmed, so a test can tell "never set" from "dropped".
    int dtr = -1;
    uint32_t reads_since_step = 0;
    // Hundredths times transmit_rate not yet spent on a whole byte.
    uint64_t transmit_credit = 0;
    uint64_t moved_at_last_read = 0;
    // Far pointers handed out by dos_far_address, resolved again when a
    // driver call carries them in ES:DI.
    void *slots[SLOT_COUNT] = {};
    int next_slot = 0;
};

// Built on first use, so it is ready even for a call made during static initialisation.
State &state() {
    static State s;
    return s;
}

// The calendar (hundredths since 1 January 1980 00:00) and how far the
// clock has been moved in all, which never goes back.
uint64_t calendar = 0;
// Arrivals are timed on this count rather than on the calendar, so set_clock can jump to another
// date without making them early or late.
uint64_t moved = 0;

std::string hex(unsigned value, int digits) {
    char text[8];
    snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string number(unsigned value) { return std::to_string(value); }

// 2000 is a leap year, 2100 is not.
int is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Months count from 1; the comparison adds 1 for February of a leap year.
int month_length(int year, int month) {
    static const int lengths[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
    return lengths[month - 1] + (month == 2 && is_leap(year));
}

// Takes off whole years, then whole months, while they fit. 59 days: less than the 366 of 1980,
// minus 31 for January leaves 28, which is below February's 29, so the date is 29 February 1980.
void calendar_date(uint64_t days, int *year, int *month, int *day) {
    for (*year = 1980; days >= (uint64_t)(365 + is_leap(*year)); ++*year)
        days -= 365 + is_leap(*year);
    for (*month = 1; days >= (uint64_t)month_length(*year, *month); ++*month)
        days -= month_length(*year, *month);
    *day = (int)days + 1;
}

// Looks only at the front of the queue, so bytes arrive in the order they were scheduled: one due
// after 10 waits behind an earlier one due after 50.
void deliver_due_arrivals() {
    State &s = state();
    while (!s.arrivals.empty() && s.arrivals.front().at <= moved) {
        s.receive += s.arrivals.front().bytes;
        s.arrivals.pop_front();
    }
}

// Undoes hand_out_far_address: the segment picks the slot, and the offset beyond SLOT_OFFSET is
// added to its pointer. ES 4002h with DI 0025h gives slot 2 plus 5 bytes. An unknown segment, a
// lower offset or an empty slot gives null, which the callers treat as a transfer of nothing.
void *resolve(const DosRegisters *r) {
    State &s = state();
    int slot = r->es - SLOT_SEGMENT_BASE;
    if (slot < 0 || slot >= SLOT_COUNT || r->di < SLOT_OFFSET ||
        s.slots[slot] == 0)
        return 0;
    return (char *)s.slots[slot] + (r->di - SLOT_OFFSET);
}

// The bytes are recorded before the device callback runs, so a callback that looks at sent() finds
// them there.
void send_out(const std::string &bytes) {
    State &s = state();
    s.sent += bytes;
    if (s.script.device) s.script.device(bytes);
}

// How many of the offered bytes the driver accepts. Each write uses up one entry of `takes`, then
// take_rest applies; a negative limit means all. With takes {3} and take_rest -1, two offers of 10
// are taken as 3 and 10.
unsigned next_take(unsigned offered) {
    Script &script = state().script;
    int limit = script.take_rest;
    if (!script.takes.empty()) {
        limit = script.takes.front();
        script.takes.pop_front();
    }
    return limit < 0 || (unsigned)limit > offered ? offered : (unsigned)limit;
}

std::string block_call(const char *name, const DosRegisters *r) {
    return std::string(name) + " dx=" + number(r->dx) + " cx=" +
           number(r->cx) + " ax=" + number(r->ax);
}

void write_block(DosRegisters *r) {
    State &s = state();
    const char *bytes = (const char *)resolve(r);
    unsigned taken = bytes ? next_take(r->cx) : 0;
    // The explicit length lets zero bytes through, and is 0 when the address did not resolve.
    std::string block(bytes ? bytes : "", taken);
    s.held += block;
    if (s.script.transmit_drains) drain_transmit();
    // AX has to be set before the call is logged, since block_call prints it as the answer.
    // read_block and report_info keep the same order.
    r->ax = (uint16_t)taken;
    s.calls.push_back(block_call("write", r));
}

void read_block(DosRegisters *r) {
    State &s = state();
    char *buffer = (char *)resolve(r);
    size_t delivered = buffer ? s.receive.size() : 0;
    // What exceeds CX stays in the receive buffer for the next read.
    if (delivered > r->cx) delivered = r->cx;
    s.receive.copy(buffer, delivered);
    s.receive.erase(0, delivered);
    r->ax = (uint16_t)delivered;
    s.calls.push_back(block_call("read", r));
}

void set_dtr(DosRegisters *r) {
    State &s = state();
    unsigned al = r->ax & 0xFF;
    // Logged before AL may be overwritten, so the entry shows the level that was asked for.
    s.calls.push_back("dtr dx=" + number(r->dx) + " al=" + number(al));
    if (s.script.dtr_confirms) {
        s.dtr = al ? 1 : 0;
    } else {
        // Without confirmation AL turns to FFh, AH is kept and the recorded level does not change.
        r->ax = (uint16_t)((r->ax & 0xFF00) | 0xFF);
    }
}

// Function 03h: AH bit 6 while nothing waits in the transmit buffer, bit 5
// (room in it) always; AL bit 3 is set always.  A look while bytes are
// held lets the script's `status_sends` of them go out.
void report_status(DosRegisters *r) {
    State &s = state();
    // Taken before any bytes go out, so the look that sends the last byte still answers busy. With
    // 5 held and status_sends 2, three looks are busy and the fourth is empty.
    bool empty = s.held.empty();
    s.calls.push_back("status dx=" + number(r->dx) + (empty ? " empty" : " busy"));
    r->ax = (uint16_t)((empty ? 0x6000 : 0x2000) | 0x08);
    size_t sends = s.script.status_sends;
    if (!empty && sends > 0) {
        std::string out = s.held.substr(0, sends);
        s.held.erase(0, out.size());
        send_out(out);
    }
}

// Low byte first: 4096 is stored as 00h 10h.
void put_word(uint8_t *record, int at, unsigned value) {
    record[at] = (uint8_t)value;
    record[at + 1] = (uint8_t)(value >> 8);
}

// Arrivals are not limited by the scripted size, so more can be held than fits; that counts as no
// room instead of wrapping to a huge number.
unsigned room(uint16_t size, size_t held) {
    return held < size ? (unsigned)(size - held) : 0;
}

// Function 1Bh: the record of the interface's layout (19 bytes): size,
// revision 5, version 1, no ident, the buffers' sizes and free room,
// 80 x 25, and a speed byte of 9600 bps.
void report_info(DosRegisters *r) {
    State &s = state();
    uint8_t record[19] = {};
    put_word(record, 0, sizeof record);
    record[2] = 5;
    record[3] = 1;
    put_word(record, 8, s.script.receive_size);
    put_word(record, 10, room(s.script.receive_size, s.receive.size()));
    put_word(record, 12, s.script.transmit_size);
    put_word(record, 14, room(s.script.transmit_size, s.held.size()));
    record[16] = 80;
    record[17] = 25;
    record[18] = 0xE3;
    // Runs after all fields are filled, so a script can overwrite any of them before the copy.
    if (s.script.info_edit) s.script.info_edit(record);
    uint8_t *buffer = (uint8_t *)resolve(r);
    // The shorter of the script's length and the caller's room, and AX reports that number.
    unsigned copied = s.script.info_length < r->cx ? s.script.info_length : r->cx;
    if (buffer == 0) copied = 0;
    for (unsigned i = 0; i < copied; i++) buffer[i] = record[i];
    r->ax = (uint16_t)copied;
    s.calls.push_back("info dx=" + number(r->dx) + " cx=" + number(r->cx) +
                      " ax=" + number(r->ax));
}

// What the transmit rate lets out of the held bytes over `hundredths`; an
// idle line saves up nothing.
void transmit_over(uint32_t hundredths) {
    State &s = state();
    if (s.held.empty() || s.script.transmit_rate == 0) {
        s.transmit_credit = 0;
        return;
    }
    // Keeps the fraction of a byte between steps, so many short steps send as much as one long
    // one. At a rate of 30 a step of 5 adds 150: one byte goes out and 50 is carried over.
    s.transmit_credit += (uint64_t)hundredths * s.script.transmit_rate;
    size_t count = (size_t)(s.transmit_credit / 100);
    s.transmit_credit %= 100;
    std::string out = s.held.substr(0, count);
    s.held.erase(0, out.size());
    if (!out.empty()) send_out(out);
}

// Answers one driver function. A case that returns has logged itself; one that breaks out, such as
// a function above highest_function, ends at the last line, logged as "fossil" with its registers
// untouched.
void fossil_call(DosRegisters *r) {
    State &s = state();
    unsigned function = r->ax >> 8;
    std::string port = " dx=" + number(r->dx);
    switch (function) {
    case 0x03: report_status(r); return;
    case 0x04:
        s.calls.push_back("init" + port + " bx=" + number(r->bx));
        // The script may answer something else to play a machine without a driver; BX then keeps
        // the caller's value. With a highest function of 1Bh, BX becomes 051Bh.
        r->ax = s.script.init_answer;
        // Revision 5, and the highest function the driver knows.
        if (r->ax == FOSSIL_ANSWER)
            r->bx = (uint16_t)(0x0500 | s.script.highest_function);
        return;
    case 0x00:
        s.calls.push_back("line" + port + " al=" + hex(r->ax & 0xFF, 2));
        return;
    case 0x1B:
        if (s.script.highest_function < 0x1B || !s.script.info_fills) break;
        report_info(r);
        return;
    case 0x1E:
        if (s.script.highest_function < 0x1E) break;
        s.calls.push_back("ext-line" + port + " al=" + hex(r->ax & 0xFF, 2) +
                          " bx=" + hex(r->bx, 4) + " cx=" + hex(r->cx, 4));
        return;
    case 0x05: s.calls.push_back("deinit" + port); return;
    case 0x06: set_dtr(r); return;
    case 0x09:
        s.calls.push_back("purge-out" + port);
        // Kept apart from sent, so a test can see which bytes were lost to a purge.
        s.discarded += s.held;
        s.held.clear();
        return;
    case 0x0A:
        s.calls.push_back("purge-in" + port);
        s.receive.clear();
        return;
    case 0x0F:
        s.calls.push_back("flow" + port + " al=" + hex(r->ax & 0xFF, 2));
        return;
    case 0x18: read_block(r); return;
    case 0x19: write_block(r); return;
    case 0x1A:
        s.calls.push_back("break" + port + " al=" + number(r->ax & 0xFF));
        return;
    }
    s.calls.push_back("fossil" + port + " ah=" + hex(function, 2));
}

void read_date(DosRegisters *r) {
    state().counters.date_reads++;
    int year, month, day;
    calendar_date(calendar / HUNDREDTHS_PER_DAY, &year, &month, &day);
    r->cx = (uint16_t)year;
    // Month in the high byte, day in the low: 29 February gives 021Dh.
    r->dx = (uint16_t)(month << 8 | day);
}

void read_time(DosRegisters *r) {
    State &s = state();
    if (++s.counters.time_reads > TIME_READS_MAX) {
        fprintf(stderr, "fake DOS: time read %d times, a wait never ends\n",
                TIME_READS_MAX);
        abort();
    }
    uint64_t of_day = calendar % HUNDREDTHS_PER_DAY;
    unsigned seconds = (unsigned)(of_day / 100);
    // Hour and minute go in CX, second and hundredth in DX: 13:45:30.25 gives 0D2Dh and 1E19h.
    r->cx = (uint16_t)((seconds / 3600) << 8 | (seconds / 60 % 60));
    r->dx = (uint16_t)((seconds % 60) << 8 | (unsigned)(of_day % 100));
    // Noted before the step below, so it matches the time this read has just reported.
    s.moved_at_last_read = moved;
    if (s.script.clock_step == 0 || s.script.reads_per_step == 0) return;
    // The read that completes a step still reports the old time. With reads_per_step 3 and
    // clock_step 5, the third read moves the clock and the fourth is the first to show it.
    if (++s.reads_since_step < s.script.reads_per_step) return;
    s.reads_since_step = 0;
    advance(s.script.clock_step);
}

void dos_call(DosRegisters *r) {
    unsigned function = r->ax >> 8;
    if (function == 0x2A) return read_date(r);
    if (function == 0x2C) return read_time(r);
    state().counters.unexpected++;
}

// Must run before the handlers, which overwrite AX. Entries look like "14:03" or "21:2C"; other
// vectors give just "28".
void note_interrupt(uint8_t vector, const DosRegisters *r) {
    std::string text = hex(vector, 2);
    if (vector == 0x14 || vector == 0x21) text += ":" + hex(r->ax >> 8, 2);
    state().interrupts.push_back(text);
}

void handle_interrupt(uint8_t vector, DosRegisters *r) {
    Counters &counters = state().counters;
    note_interrupt(vector, r);
    switch (vector) {
    case 0x14: fossil_call(r); return;
    case 0x21: dos_call(r); return;
    case 0x2F:
        counters.multiplex++;
        // AX 1680h gives up the time slice; an AL of 0 in the answer says the host supports that.
        // Otherwise AX is left as it came.
        if (r->ax == 0x1680 && state().script.releases_slice) r->ax = 0x1600;
        return;
    case 0x15:
        counters.system++;
        if (r->ax != 0x1000) counters.unexpected++;
        return;
    case 0x28: counters.dos_idle++; return;
    }
    counters.unexpected++;
}

// Slots are reused in turn, so the ninth address handed out replaces the first. A far pointer
// stays good only until its slot comes round again.
void hand_out_far_address(void *p, uint16_t *segment, uint16_t *offset) {
    State &s = state();
    int slot = s.next_slot;
    s.next_slot = (s.next_slot + 1) % SLOT_COUNT;
    s.slots[slot] = p;
    *segment = (uint16_t)(SLOT_SEGMENT_BASE + slot);
    *offset = SLOT_OFFSET;
}

}  // namespace

// Far pointers handed out earlier stop resolving, as the slots are cleared. The calendar and
// `moved` lie outside State and keep their values.
void reset(const Script &script) {
    Script copy = script;  // `script` may be the one about to be dropped
    state() = State();
    state().script = copy;
}

// Drops the logs and counts but keeps the script, the buffers and the clock, so a test can set up
// first and check only what follows. The limit on time reads starts afresh too.
void forget() {
    State &s = state();
    s.calls.clear();
    s.interrupts.clear();
    s.counters = Counters();
}

// Gives the live script, so a test can change the driver's behaviour between calls.
Script &script() { return state().script; }
const Calls &driver_calls() { return state().calls; }
const Counters &counters() { return state().counters; }
const Calls &interrupts() { return state().interrupts; }

// Available to the next read at once, without the clock moving.
void arrive(const std::string &bytes) { state().receive += bytes; }

// Timed from the present count and delivered only by advance(), so even a delay of 0 waits for the
// next step.
void arrive_after(uint32_t hundredths, const std::string &bytes) {
    state().arrivals.push_back(Arrival{moved + hundredths, bytes});
}

std::string receive_buffer() { return state().receive; }
std::string held() { return state().held; }
std::string sent() { return state().sent; }
std::string discarded() { return state().discarded; }

void drain_transmit() {
    std::string bytes;
    // The buffer is emptied before the device callback runs, so a callback that drains again does
    // not send the same bytes twice.
    bytes.swap(state().held);
    if (!bytes.empty()) send_out(bytes);
}

int dtr() { return state().dtr; }

// Sets the calendar alone and delivers nothing. Days are counted from 1980, the earliest year it
// can express: 1 March 1980 is 31 + 29 + 0 = 60 days.
void set_clock(int year, int month, int day, int hour, int minute,
               int second, int hundredths) {
    uint64_t days = 0;
    for (int y = 1980; y < year; y++) days += 365 + is_leap(y);
    for (int m = 1; m < month; m++) days += month_length(year, m);
    days += day - 1;
    calendar = days * HUNDREDTHS_PER_DAY +
               ((hour * 60ull + minute) * 60 + second) * 100 + hundredths;
}

// Both clocks move first, because arrivals are compared with the new count. Arrivals come before
// transmission, so a reply that the device callback makes with arrive() lands behind the bytes
// already due.
void advance(uint32_t hundredths) {
    calendar += hundredths;
    moved += hundredths;
    deliver_due_arrivals();
    transmit_over(hundredths);
}

uint64_t hundredths_now() { return moved; }
uint64_t hundredths_at_last_read() { return state().moved_at_last_read; }

}  // namespace fake_dos

void dos_interrupt(uint8_t vector, DosRegisters *registers) {
    fake_dos::handle_interrupt(vector, registers);
}

// The slot table stands in for real-mode segments: the fake driver turns
// ES:DI back into the pointer.
void dos_far_address(void *p, uint16_t *segment, uint16_t *offset) {
    fake_dos::hand_out_far_address(p, segment, offset);
}
