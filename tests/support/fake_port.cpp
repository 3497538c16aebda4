/*
 * Stands in for the serial port in tests, touching no device. The port operations append a text to
 * a shared record, then return success, data or a failure with its errno as the installed script
 * says. A test calls reset() with a script, runs the code under test, and then compares events()
 * and written() with what it expects. The script, record and counters are globals, so without a
 * reset() they carry over into the next test.
 */
#include "fake_port.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "port_posix.h"

namespace fake_port {
namespace {
// A working copy: port_read_chunk takes entries off its queue, which leaves the caller's Script
// whole.
Script script;
Events record;
std::string bytes_written;
int writes;
int dtr_changes;
int rts_changes;
int breaks;
int interrupted;  // port_interrupt was called
// Must not be 0, the value that stands for a failed open.
const PortHandle opened_handle = 7;
}  // namespace

void reset(const Script &s) {
    script = s;
    record.clear();
    bytes_written.clear();
    writes = 0;
    dtr_changes = 0;
    rts_changes = 0;
    breaks = 0;
    interrupted = 0;
}

// A reference to the live record: it grows with later operations, and reset() empties it.
const Events &events() { return record; }
std::string written() { return bytes_written; }
Read chunk(const std::string &bytes) { return Read{bytes, 0, 0, 0}; }
Read failure(int error) { return Read{"", 1, error, 0}; }
Read ended_early(const std::string &bytes) { return Read{bytes, 0, 0, 1}; }

}  // namespace fake_port

using namespace fake_port;

namespace {

void note(const std::string &event) { record.push_back(event); }

// Speed and time-outs, then what "format:" and "flow:" asked for, if any:
// "9600/250/2000 7E1 flow:3".
std::string timeouts_text(uint32_t baud, Millis rx, Millis tx,
                          const LineSettings *line) {
    std::string text = std::to_string(baud) + "/" + std::to_string(rx) +
                       "/" + std::to_string(tx);
    // No settings given leaves the speed and time-outs alone, such as "9600/250/2000".
    if (line == 0) return text;
    if (line->data_bits != 0) {
        char name[4];
        line_format_name(line, name);
        text += std::string(" ") + name;
    }
    if (line->flow != FLOW_DEFAULT)
        text += " flow:" + std::to_string((int)line->flow);
    return text;
}

// An open as the script has it: the handle, or 0 with its errno.
PortHandle scripted_open() {
    if (script.fail_open_error) {
        errno = script.fail_open_error;
        return 0;
    }
    return opened_handle;
}

}  // namespace

PortHandle port_open(PortNumber number, uint32_t baud, Millis rx, Millis tx,
                     const LineSettings *line) {
    // Noted before the outcome is known, so a failed open is in the record too.
    note("open:" + std::to_string(number) + " " +
         timeouts_text(baud, rx, tx, line));
    return scripted_open();
}

PortHandle port_open_device(const char *path, uint32_t baud, Millis rx,
                            Millis tx, const LineSettings *line) {
    note(std::string("open-device:") + path + " " +
         timeouts_text(baud, rx, tx, line));
    return scripted_open();
}

int port_setup(PortHandle handle, uint32_t baud, Millis rx, Millis tx,
               const LineSettings *line) {
    note("setup:" + std::to_string(handle) + " " +
         timeouts_text(baud, rx, tx, line));
    if (script.fail_setup_error) {
        errno = script.fail_setup_error;
        return 0;
    }
    return 1;
}

void port_save_state(PortHandle handle) {
    note("save:" + std::to_string(handle));
}

void port_restore_state(PortHandle handle) {
    note("restore:" + std::to_string(handle));
}

int port_drain(PortHandle) {
    note("drain");
    if (!script.fail_drain_error) return 1;
    errno = script.fail_drain_error;
    return 0;
}

void port_close(PortHandle handle) { note("close:" + std::to_string(handle)); }

int port_purge(PortHandle) {
    note("purge");
    return 1;
}

int port_set_dtr(PortHandle, int on) {
    note(on ? "dtr:1" : "dtr:0");
    // Counts from 1, so a script number of 0 never matches. With 2, the first change succeeds, the
    // second fails and the third succeeds again.
    if (++dtr_changes == script.fail_dtr_number) {
        errno = script.write_error;
        return 0;
    }
    return 1;
}

// The nth of its kind fails as the script says, with the script's errno.
static int scripted_change(int *count, int failing) {
    if (++*count != failing) return 1;
    errno = script.write_error;
    return 0;
}

int port_set_rts(PortHandle, int on) {
    note(on ? "rts:1" : "rts:0");
    return scripted_change(&rts_changes, script.fail_rts_number);
}

int port_send_break(PortHandle) {
    note("break");
    return scripted_change(&breaks, script.fail_break_number);
}

int port_write_text(PortHandle handle, const char *text) {
    // The terminating NUL is not sent, and the call leaves a single "write:" event, noted by
    // port_write_bytes.
    return port_write_bytes(handle, text, strlen(text));
}

int port_write_bytes(PortHandle, const void *bytes, size_t length) {
    // Built from the length, so NUL bytes in the data are kept.
    std::string text((const char *)bytes, length);
    note("write:" + text);
    // A failing write is counted and recorded as an event, but its bytes stay out of written().
    if (++writes == script.fail_write_number) {
        errno = script.write_error;
        return 0;
    }
    bytes_written += text;
    return 1;
}

PortRead port_read_chunk(PortHandle, char *buffer, uint32_t *count) {
    note("read");
    // On entry *count is the room in the buffer, on return the number of bytes put there; a quiet
    // read is a success with 0.
    if (script.reads.empty()) {
        *count = 0;
        return PORT_READ_DONE;
    }
    // Copied first, because pop_front() destroys the entry.
    Read next = script.reads.front();
    script.reads.pop_front();
    if (next.fails) {
        *count = 0;
        errno = next.error;
        return PORT_READ_FAILED;
    }
    // Keeps memcpy within the buffer: with room for 4, a chunk of 6 delivers its first 4. The
    // other 2 do not come with a later read, as the entry has left the queue.
    if (next.bytes.size() > *count) next.bytes.resize(*count);
    memcpy(buffer, next.bytes.data(), next.bytes.size());
    *count = (uint32_t)next.bytes.size();
    return next.ended_early ? PORT_READ_ENDED_EARLY : PORT_READ_DONE;
}

int port_read_promptly(PortHandle, Millis rx) {
    note("read-promptly:" + std::to_string(rx));
    return 1;
}

void port_pause(Millis ms) { note("pause:" + std::to_string(ms)); }

const char *port_failure_reason(char *room, size_t size) {
    // Reads errno as it stands, so call this before anything else can change it. A long reason is
    // cut to fit size.
    snprintf(room, size, "%s", strerror(errno));
    return room;
}

int port_list(PortListSink sink, void *context) {
    note("list");
    if (script.fail_list_error) {
        errno = script.fail_list_error;
        return 0;
    }
    // A sink that returns 0 ends the listing at once, and errno is not set here in that case.
    for (const std::string &line : script.ports)
        if (!sink(context, line.c_str())) return 0;
    return 1;
}

// Only a terminal on standard input asks; the tests' input is a file.
int port_wait_beside(PortHandle, int, int *port_ready, int *fd_ready) {
    note("wait");
    *port_ready = 0;
    *fd_ready = 1;
    return 1;
}

// The tests' input comes through their own streams, never the watched one.
int port_wait_for_input(PortHandle, int) { return 1; }

void port_end_reads_on(int, int) {}

void port_interrupt(void) {
    note("interrupt");
    interrupted = 1;
}

// Stays non-zero after an interrupt until reset(); asking does not clear it.
int port_interrupted(void) { return interrupted; }

void port_wait_for_return(Millis, PortNewsSink) {}

void port_hang_up_at_close(int) {}

int port_came_back(void) { return 0; }

int port_open_notice(char *, size_t) { return 0; }
