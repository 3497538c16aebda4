// Moving the text: the write, the read, and the waits until the FOSSIL
// driver has sent what it holds (the drain, and the BREAK after it).
#include <string.h>

#include "fossil_layer.h"

enum {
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

int port_write_text(PortHandle port, const char *text) {
    size_t left = strlen(text);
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

static int output_empty(PortHandle port) {
    DosRegisters r = fossil_registers(port, FOSSIL_STATUS, 0);
    fossil_interrupt(&r);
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
    fossil_interrupt(&r);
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
    port->reads_promptly = 1;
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
    if (port->reads_promptly) {
        *count = read_first_bytes(port, buffer, room);
        return PORT_READ_DONE;
    }
    // Only an empty look earns a wait, and only one: the second look
    // decides, whatever arrived during the wait.
    wait_ms(port->rx_timeout_ms);
    *count = move_block(port, FOSSIL_READ_BLOCK, buffer, room);
    return PORT_READ_DONE;
}
