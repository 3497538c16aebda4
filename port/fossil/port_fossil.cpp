// The port operations over a FOSSIL driver (interrupt 14h, function in AH,
// port in DX).  No call of the FOSSIL driver here waits: it moves the bytes
// from its own interrupt-driven buffers, and every time-out is kept by this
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
    FOSSIL_SET_LINE = 0x00,
    FOSSIL_STATUS = 0x03,
    FOSSIL_INITIALISE = 0x04,
    FOSSIL_DEINITIALISE = 0x05,
    FOSSIL_SET_DTR = 0x06,
    FOSSIL_PURGE_OUTPUT = 0x09,
    FOSSIL_PURGE_INPUT = 0x0A,
    FOSSIL_FLOW_CONTROL = 0x0F,
    FOSSIL_READ_BLOCK = 0x18,
    FOSSIL_WRITE_BLOCK = 0x19,
    FOSSIL_BREAK = 0x1A,
    // The driver's record, whose count of free room in the transmit buffer
    // shows a drain still moving.  Only asked where initialisation says
    // the FOSSIL driver has it, and believed only where the FOSSIL driver
    // filled it: a driver that lacks it may still claim functions up to
    // 1Bh and leave ES:DI untouched.
    FOSSIL_DRIVER_INFO = 0x1B,
    // Extended line control: not of the interface itself but of one family
    // of FOSSIL drivers, so only used where initialisation says the FOSSIL
    // driver has it.
    FOSSIL_EXTENDED_LINE = 0x1E
};

enum {
    FOSSIL_SIGNATURE = 0x1954,
    FLOW_CTS_RTS = 0x02,  // hardware flow both ways, XON/XOFF off
    // An explicit "flow:" sets the high nibble, as the interface asks,
    // since one family of FOSSIL drivers reads the value as a mask.
    FLOW_CHOSEN = 0xF0,
    FLOW_XON_XOFF = 0x09,  // XOFF obeyed on output, sent for input
    BLOCK_MAX = 0xFFFF,    // the most CX can offer in one call
    STATUS_OUTPUT_EMPTY = 0x4000,  // function 03h: AH bit 6
    BREAK_OFF = 0x00,
    BREAK_ON = 0x01
};

// Function 1Bh's record: offsets of its words, and its whole length.
enum {
    INFO_RECORD_SIZE = 0,
    INFO_OUTPUT_SIZE = 12,
    INFO_OUTPUT_FREE = 14,
    INFO_FILLED_LEAST = 16,  // up to and with the output free count
    INFO_LENGTH = 19
};

// The transmit buffer's room as a wait for it to empty last saw it:
// before the first look, and where the FOSSIL driver cannot tell.
enum { ROOM_NOT_SEEN = -1, ROOM_NOT_TOLD = -2 };

FossilPort port_table[FOSSIL_PORT_COUNT];

// Set by port_read_promptly for the run: a read that finds nothing then
// waits for a first byte, not for the whole receive time-out.
static int reads_promptly;

const char reason_no_error[] = "No error";
const char reason_no_fossil[] = "No fossil installed";
const char reason_no_dtr[] = "Cannot switch DTR";
const char reason_tx_jam[] = "TX Jam";
const char reason_format_needs_baud[] = "format: needs baud: under DOS";
const char reason_no_rts[] = "RTS not supported";
const char *last_error_text = reason_no_error;

// "speed 12345 not supported" or "format 8M1 not supported": made when
// the line cannot be set, and pointed at by last_error_text.
static char refused_line_text[40];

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
// FOSSIL driver calls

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
// bytes at `bytes`; returns how many the FOSSIL driver moved, which is
// never believed beyond what was offered.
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
// Speed and format

// The rates that function 00h encodes in AL's top three bits.
static const uint32_t set_line_rates[8] = {19200, 38400, 300,  600,
                                           1200,  2400,  4800, 9600};

// The rates of function 1Eh, CL = the position.
static const uint32_t extended_line_rates[9] = {110,  150,  300,  600, 1200,
                                                2400, 4800, 9600, 19200};

// The position of `rate` in `rates`, -1 where it is not there.
static int rate_code(const uint32_t *rates, int count, uint32_t rate) {
    for (int i = 0; i < count; i++) {
        if (rates[i] == rate) return i;
    }
    return -1;
}

static void append_text(char *out, size_t *at, const char *text) {
    while (*text) out[(*at)++] = *text++;
}

static void append_number(char *out, size_t *at, uint32_t n) {
    char digits[10];
    int count = 0;
    do digits[count++] = (char)('0' + n % 10);
    while ((n /= 10) != 0);
    while (count > 0) out[(*at)++] = digits[--count];
}

// "speed N not supported" where `format` is 0, else "format 8M1 ...".
static int refuse_line(uint32_t rate, const LineSettings *format) {
    size_t at = 0;
    if (format == 0) {
        append_text(refused_line_text, &at, "speed ");
        append_number(refused_line_text, &at, rate);
    } else {
        char name[4];
        line_format_name(format, name);
        append_text(refused_line_text, &at, "format ");
        append_text(refused_line_text, &at, name);
    }
    append_text(refused_line_text, &at, " not supported");
    refused_line_text[at] = 0;
    last_error_text = refused_line_text;
    return 0;
}

// Function 00h: AL = rate, parity (00 none, 01 odd, 11 even), stop bits
// (0: one, 1: two) and data bits less 5, from the top bit down.
static int set_line(PortHandle port, int code, const LineSettings *format) {
    uint8_t parity = format->parity == 'O' ? 1 : format->parity == 'E' ? 3 : 0;
    uint8_t al = (uint8_t)(code << 5 | parity << 3 |
                           (format->stop_bits == 2) << 2 |
                           (format->data_bits - 5));
    call_fossil(port, FOSSIL_SET_LINE, al);
    return 1;
}

// Function 1Eh: BH parity (0 none, 1 odd, 2 even, 3 mark, 4 space), BL
// stop bits less 1, CH data bits less 5, CL rate; AL 0, no break.
static int set_extended_line(PortHandle port, int code,
                             const LineSettings *format) {
    static const char parities[] = "NOEMS";
    uint8_t parity = 0;
    while (parities[parity] != format->parity) parity++;
    DosRegisters r = fossil_registers(port, FOSSIL_EXTENDED_LINE, 0);
    r.bx = (uint16_t)(parity << 8 | (format->stop_bits - 1));
    r.cx = (uint16_t)((format->data_bits - 5) << 8 | code);
    dos_interrupt(FOSSIL_INTERRUPT, &r);
    return 1;
}

static const LineSettings eight_n_one = {8, 'N', 1, FLOW_DEFAULT};

// Sets speed and format with 00h where it encodes them, else with 1Eh
// where the FOSSIL driver has it (`highest`: the highest function it
// knows).
static int set_speed_and_format(PortHandle port, uint32_t rate,
                                const LineSettings *line, uint8_t highest) {
    const LineSettings *format = line->data_bits != 0 ? line : &eight_n_one;
    int plain_parity = format->parity == 'N' || format->parity == 'E' ||
                       format->parity == 'O';
    int code = rate_code(set_line_rates, 8, rate);
    if (code >= 0 && plain_parity) return set_line(port, code, format);
    int extended = highest >= FOSSIL_EXTENDED_LINE
                       ? rate_code(extended_line_rates, 9, rate)
                       : -1;
    if (extended >= 0) return set_extended_line(port, extended, format);
    return refuse_line(rate, code >= 0 ? format : 0);
}

// Without "flow:" the value the program has always given.
static uint8_t flow_value(FlowControl flow) {
    switch (flow) {
    case FLOW_NONE: return FLOW_CHOSEN;
    case FLOW_RTSCTS: return FLOW_CHOSEN | FLOW_CTS_RTS;
    case FLOW_XONXOFF: return FLOW_CHOSEN | FLOW_XON_XOFF;
    default: return FLOW_CTS_RTS;
    }
}

// ---------------------------------------------------------------------
// Port operations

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
    reads_promptly = 0;
    port->tx_timeout_ms = tx;
    port->rx_timeout_ms = rx;
    if (baud == 0 && line != 0 && line->data_bits != 0) {
        last_error_text = reason_format_needs_baud;
        return 0;
    }
    DosRegisters r = fossil_registers(port, FOSSIL_INITIALISE, 0);
    r.bx = 0;  // no Ctrl-C flag for the FOSSIL driver to set
    dos_interrupt(FOSSIL_INTERRUPT, &r);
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
    dos_interrupt(FOSSIL_INTERRUPT, &r);
    // The function answers nothing; a FOSSIL driver that did the change
    // leaves AL as it was given.
    if ((r.ax & 0xFF) == wanted) return 1;
    last_error_text = reason_no_dtr;
    return 0;
}

int port_write_text(PortHandle port, const char *text) {
    return port_write_bytes(port, text, strlen(text));
}

int port_write_bytes(PortHandle port, const void *bytes, size_t left) {
    const char *text = (const char *)bytes;
    int waited = 0;
    while (left != 0) {
        // The FOSSIL driver only reads from ES:DI for a write.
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

// The FOSSIL interface has no function for RTS, which the FOSSIL driver
// keeps for its own flow control.
int port_set_rts(PortHandle, int) {
    last_error_text = reason_no_rts;
    return 0;
}

static int output_empty(PortHandle port) {
    DosRegisters r = fossil_registers(port, FOSSIL_STATUS, 0);
    dos_interrupt(FOSSIL_INTERRUPT, &r);
    return (r.ax & STATUS_OUTPUT_EMPTY) != 0;
}

static uint16_t record_word(const uint8_t *record, int at) {
    return (uint16_t)(record[at] | record[at + 1] << 8);
}

// The output free count of a record that `copied` bytes of filled, or
// ROOM_NOT_TOLD where the record is not one a FOSSIL driver filled.
static int32_t output_free_in(const uint8_t *record, uint16_t copied) {
    uint16_t size = record_word(record, INFO_OUTPUT_SIZE);
    uint16_t free_count = record_word(record, INFO_OUTPUT_FREE);
    if (copied < INFO_FILLED_LEAST ||
        record_word(record, INFO_RECORD_SIZE) < INFO_FILLED_LEAST ||
        size == 0 || free_count > size)
        return ROOM_NOT_TOLD;
    return free_count;
}

// The room in the FOSSIL driver's transmit buffer, by function 1Bh where
// it has it.  The record starts zeroed, so that one the FOSSIL driver did
// not write fails the checks whatever AX comes back as.
static int32_t transmit_room(PortHandle port) {
    if (port->highest_function < FOSSIL_DRIVER_INFO) return ROOM_NOT_TOLD;
    uint8_t record[INFO_LENGTH] = {};
    DosRegisters r = fossil_registers(port, FOSSIL_DRIVER_INFO, 0);
    r.cx = INFO_LENGTH;
    dos_far_address(record, &r.es, &r.di);
    dos_interrupt(FOSSIL_INTERRUPT, &r);
    return output_free_in(record, r.ax);  // AX: the bytes copied
}

// Whether the transmit buffer has more room than at the last look
// (`*room`), or has been seen for the first time: the allowance counts
// from the last look that told something.  A FOSSIL driver that cannot
// tell is not asked again in this wait.
static int transmit_moved(PortHandle port, int32_t *room) {
    if (*room == ROOM_NOT_TOLD) return 0;
    int32_t now = transmit_room(port);
    int moved = now > *room;  // ROOM_NOT_TOLD lies below ROOM_NOT_SEEN
    *room = now;
    return moved;
}

// A block write is done once the FOSSIL driver holds the text; it has left
// only when the FOSSIL driver's transmit buffer is empty, which at a low
// speed may take far longer than the transmit time-out.  As for a write,
// the wait fails ("TX Jam") once nothing has left for that long; where
// the FOSSIL driver cannot tell what has left, the whole wait has to fit
// in it.
static int wait_until_sent(PortHandle port) {
    uint32_t wait = port->tx_timeout_ms != 0 ? port->tx_timeout_ms : 1;
    uint32_t start = clock_ms();
    int32_t room = ROOM_NOT_SEEN;
    while (!output_empty(port)) {
        if (transmit_moved(port, &room)) {
            start = clock_ms();  // a fresh allowance, as for a write
        } else if (clock_ms() - start >= wait) {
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

int port_drain(PortHandle port) { return wait_until_sent(port); }

// A read hands over at once what the FOSSIL driver holds; with nothing
// there, a response's end may come just after the first look, and a wait of the
// whole receive time-out would hold the next line back that long.
int port_read_promptly(PortHandle port, Millis rx) {
    reads_promptly = 1;
    port->rx_timeout_ms = rx;
    return 1;
}

// Waits as wait_ms does, looking at the FOSSIL driver between the offers
// of the processor; what the first look that finds bytes delivers, 0 if
// none.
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

// A FOSSIL read cannot fail: an empty look is a quiet line.
PortRead port_read_chunk(PortHandle port, char *buffer, uint32_t *count) {
    uint32_t room = *count;
    *count = move_block(port, FOSSIL_READ_BLOCK, buffer, room);
    if (*count != 0 || room == 0) return PORT_READ_DONE;
    if (reads_promptly) {
        *count = read_first_bytes(port, buffer, room);
        return PORT_READ_DONE;
    }
    // Only an empty look earns a wait, and only one: the second look
    // decides, whatever arrived during the wait.
    wait_ms(port->rx_timeout_ms);
    *count = move_block(port, FOSSIL_READ_BLOCK, buffer, room);
    return PORT_READ_DONE;
}
