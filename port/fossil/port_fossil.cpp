// The port operations over a FOSSIL driver (interrupt 14h, function in AH,
// port in DX).  No driver call here waits: the driver moves the bytes from
// its own interrupt-driven buffers, and every time-out is kept by this
// layer on a millisecond clock made from the DOS time of day.
//
// Freestanding: DOS is reached only through dos_seam.h, and nothing here
// needs more of a C library than <stdint.h>, <stddef.h> and strlen.
#include "port_fossil.h"

#include <stddef.h>
#include <string.h>

#include "dos_seam.h"

enum {
    FOSSIL_INTERRUPT = 0x14,
    DOS_INTERRUPT = 0x21,
    DOS_IDLE_INTERRUPT = 0x28,
    MULTIPLEX_INTERRUPT = 0x2F,
    SYSTEM_INTERRUPT = 0x15
};

enum {
    FOSSIL_STATUS = 0x03,
    FOSSIL_INITIALISE = 0x04,
    FOSSIL_DEINITIALISE = 0x05,
    FOSSIL_SET_DTR = 0x06,
    FOSSIL_PURGE_OUTPUT = 0x09,
    FOSSIL_PURGE_INPUT = 0x0A,
    FOSSIL_FLOW_CONTROL = 0x0F,
    FOSSIL_READ_BLOCK = 0x18,
    FOSSIL_WRITE_BLOCK = 0x19,
    FOSSIL_BREAK = 0x1A
};

enum {
    FOSSIL_SIGNATURE = 0x1954,
    FLOW_CTS_RTS = 0x02,  // hardware flow both ways, XON/XOFF off
    BLOCK_MAX = 0xFFFF,   // the most CX can offer in one call
    STATUS_OUTPUT_EMPTY = 0x4000,  // function 03h: AH bit 6
    BREAK_OFF = 0x00,
    BREAK_ON = 0x01
};

FossilPort port_table[FOSSIL_PORT_COUNT];

// Set by port_read_promptly for the run: a read that finds nothing then
// waits for a first byte, not for the whole receive time-out.
static int reads_promptly;

const char reason_no_error[] = "No error";
const char reason_no_fossil[] = "No fossil installed";
const char reason_no_dtr[] = "Cannot switch DTR";
const char reason_tx_jam[] = "TX Jam";
const char reason_no_rts[] = "RTS not supported";
const char *last_error_text = reason_no_error;

// ---------------------------------------------------------------------
// The millisecond clock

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

// ---------------------------------------------------------------------
// Waiting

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

// ---------------------------------------------------------------------
// Driver calls

// Registers for FOSSIL function `function` on `port`, with AL = `al`.
static DosRegisters fossil_registers(PortHandle port, uint8_t function,
                                     uint8_t al) {
    DosRegisters r = {};
    r.ax = (uint16_t)(function << 8 | al);
    r.dx = (uint16_t)(port - port_table);
    return r;
}

// Calls a function whose answer nothing looks at.
static void call_fossil(PortHandle port, uint8_t function, uint8_t al) {
    DosRegisters r = fossil_registers(port, function, al);
    dos_interrupt(FOSSIL_INTERRUPT, &r);
}

// One call of the block function `function` (18h or 19h) on `count`
// bytes at `bytes`; returns how many the driver moved, which is never
// believed beyond what was offered.
static uint16_t move_block(PortHandle port, uint8_t function, char *bytes,
                           size_t count) {
    uint16_t offered =
        count > BLOCK_MAX ? (uint16_t)BLOCK_MAX : (uint16_t)count;
    DosRegisters r = fossil_registers(port, function, 0);
    r.cx = offered;
    dos_far_address(bytes, &r.es, &r.di);
    dos_interrupt(FOSSIL_INTERRUPT, &r);
    return r.ax < offered ? r.ax : offered;
}

// ---------------------------------------------------------------------
// Port operations

PortHandle port_open(PortNumber number, uint32_t baud, Millis rx, Millis tx) {
    (void)baud;  // the line runs at whatever speed the driver has set
    PortHandle port = &port_table[number - 1];
    reads_promptly = 0;
    port->tx_timeout_ms = tx;
    port->rx_timeout_ms = rx;
    DosRegisters r = fossil_registers(port, FOSSIL_INITIALISE, 0);
    r.bx = 0;  // no Ctrl-C flag for the driver to set
    dos_interrupt(FOSSIL_INTERRUPT, &r);
    if (r.ax != FOSSIL_SIGNATURE) {
        last_error_text = reason_no_fossil;
        return 0;
    }
    call_fossil(port, FOSSIL_FLOW_CONTROL, FLOW_CTS_RTS);
    port_purge(port);
    if (port_set_dtr(port, 1)) return port;
    // The close lowers DTR again, which may fail too; the reason reported
    // is the failed raise.
    const char *reason = last_error_text;
    port_close(port);
    last_error_text = reason;
    return 0;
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
    dos_interrupt(FOSSIL_INTERRUPT, &r);
    // The function answers nothing; a driver that did the change leaves AL
    // as it was given.
    if ((r.ax & 0xFF) == wanted) return 1;
    last_error_text = reason_no_dtr;
    return 0;
}

int port_write_text(PortHandle port, const char *text) {
    size_t left = strlen(text);
    int waited = 0;
    while (left != 0) {
        // The driver only reads from ES:DI for a write.
        uint16_t taken = move_block(port, FOSSIL_WRITE_BLOCK,
                                    const_cast<char *>(text), left);
        if (taken != 0) {
            text += taken;
            left -= taken;
            waited = 0;  // every block that moves earns a fresh allowance
        } else if (waited) {
            last_error_text = reason_tx_jam;
            return 0;
        } else {
            wait_ms(port->tx_timeout_ms);
            waited = 1;
        }
    }
    return 1;
}

// The FOSSIL interface has no function for RTS, which the driver keeps
// for its own flow control.
int port_set_rts(PortHandle, int) {
    last_error_text = reason_no_rts;
    return 0;
}

static int output_empty(PortHandle port) {
    DosRegisters r = fossil_registers(port, FOSSIL_STATUS, 0);
    dos_interrupt(FOSSIL_INTERRUPT, &r);
    return (r.ax & STATUS_OUTPUT_EMPTY) != 0;
}

// A block write is done once the driver holds the text; it has left only
// when the driver's transmit buffer is empty, which may take up to the
// transmit time-out ("TX Jam" after it).
static int wait_until_sent(PortHandle port) {
    uint32_t wait = port->tx_timeout_ms != 0 ? port->tx_timeout_ms : 1;
    uint32_t start = clock_ms();
    while (!output_empty(port)) {
        if (clock_ms() - start >= wait) {
            last_error_text = reason_tx_jam;
            return 0;
        }
        release_time_slice();
    }
    return 1;
}

int port_send_break(PortHandle port) {
    if (!wait_until_sent(port)) return 0;
    call_fossil(port, FOSSIL_BREAK, BREAK_ON);
    wait_ms(PORT_BREAK_MS);
    call_fossil(port, FOSSIL_BREAK, BREAK_OFF);
    return 1;
}

// A read hands over at once what the driver holds; with nothing there, an
// answer's end may come just after the first look, and a wait of the
// whole receive time-out would hold the next line back that long.
int port_read_promptly(PortHandle, Millis) {
    reads_promptly = 1;
    return 1;
}

// Waits as wait_ms does, looking at the driver between the offers of the
// processor; what the first look that finds bytes delivers, 0 if none.
static uint16_t read_first_bytes(PortHandle port, char *buffer,
                                 uint32_t room) {
    uint32_t wait = port->rx_timeout_ms != 0 ? port->rx_timeout_ms : 1;
    uint32_t start = clock_ms();
    for (;;) {
        uint16_t delivered = move_block(port, FOSSIL_READ_BLOCK, buffer, room);
        if (delivered != 0 || clock_ms() - start >= wait) return delivered;
        release_time_slice();
    }
}

int port_read_chunk(PortHandle port, char *buffer, uint32_t *count) {
    uint32_t room = *count;
    *count = move_block(port, FOSSIL_READ_BLOCK, buffer, room);
    if (*count != 0 || room == 0) return 1;
    if (reads_promptly) {
        *count = read_first_bytes(port, buffer, room);
        return 1;
    }
    // Only an empty look earns a wait, and only one: the second look
    // decides, whatever arrived during the wait.
    wait_ms(port->rx_timeout_ms);
    *count = move_block(port, FOSSIL_READ_BLOCK, buffer, room);
    return 1;
}
