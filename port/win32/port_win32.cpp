// The Windows build's port layer: thin, synchronous use of the Win32
// communications functions.  Win32 calls return non-zero (TRUE) on success
// and zero on failure with the reason in the thread's last-error code,
// which is this layer's own convention too, so most results pass straight
// through.  port_failures.cpp puts that code in words for the reports.
#include <stdio.h>
#include <string.h>

#include "port.h"
#include "port_win32.h"
#include "win32_seam.h"

// An inherited handle's own settings, written back at the end.  The DCB
// counts as held while its DCBlength is non-zero.
static DCB saved_dcb;
static COMMTIMEOUTS saved_timeouts;
static int timeouts_saved;

// The line as port_setup last set it: whether RTS is ours to drive.
static DCB line_dcb;

// Set by port_read_promptly, cleared by set-up: a read waits up to rx for
// one byte, then takes what else has come (read_what_has_come).
static int reads_at_once;
// A failure that ended such a read after its first byte: that byte is
// delivered first, and the next read fails with this code.
static DWORD deferred_read_error;
// The transmit time-out of the last set-up, which bounds a drain too.
static Millis drain_timeout_ms;

// "format:": parity generated and checked (fParity), so that a byte that
// fails the check is the kernel driver's to deal with as the port's error
// settings say.  5 data bits with 2 stop bits is the hardware's 1.5,
// which is how SetCommState takes it (it refuses TWOSTOPBITS there).
static void apply_data_format(DCB *dcb, const LineSettings *line) {
    dcb->ByteSize = line->data_bits;
    switch (line->parity) {
    case 'E': dcb->Parity = EVENPARITY; break;
    case 'O': dcb->Parity = ODDPARITY; break;
    case 'M': dcb->Parity = MARKPARITY; break;
    case 'S': dcb->Parity = SPACEPARITY; break;
    default: dcb->Parity = NOPARITY; break;
    }
    dcb->fParity = line->parity != 'N';
    if (line->stop_bits == 1)
        dcb->StopBits = ONESTOPBIT;
    else
        dcb->StopBits = line->data_bits == 5 ? ONE5STOPBITS : TWOSTOPBITS;
}

enum {
    XON = 0x11,
    XOFF = 0x13,
    // XOFF goes out when fewer than this many bytes of the input buffer
    // are free, XON once no more than this many are held: 512 leaves a
    // device that stops late (a FIFO, a USB adapter's packet) room, and
    // fits any input buffer of 1 KB or more, the system's 4 KB included.
    XON_XOFF_LIMIT = 512
};

// "flow:" replaces every field that concerns flow; DTR stays as set.
static void apply_flow(DCB *dcb, FlowControl flow) {
    dcb->fOutxCtsFlow = flow == FLOW_RTSCTS;
    dcb->fOutxDsrFlow = 0;
    dcb->fDsrSensitivity = 0;
    dcb->fRtsControl =
        flow == FLOW_RTSCTS ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb->fOutX = flow == FLOW_XONXOFF;
    dcb->fInX = flow == FLOW_XONXOFF;
    if (flow != FLOW_XONXOFF) return;
    dcb->XonChar = XON;
    dcb->XoffChar = XOFF;
    dcb->XonLim = XON_XOFF_LIMIT;
    dcb->XoffLim = XON_XOFF_LIMIT;
}

// Without "format:" 8N1, and without "flow:" CTS on output and RTS on,
// the rest as the port had it.
static void apply_line_format(DCB *dcb, uint32_t baud,
                              const LineSettings *line) {
    if (baud != 0) dcb->BaudRate = baud;
    dcb->ByteSize = 8;
    dcb->Parity = NOPARITY;
    dcb->StopBits = ONESTOPBIT;
    dcb->fOutxCtsFlow = 1;
    dcb->fDtrControl = DTR_CONTROL_ENABLE;
    dcb->fRtsControl = RTS_CONTROL_ENABLE;
    if (line == 0) return;
    if (line->data_bits != 0) apply_data_format(dcb, line);
    if (line->flow != FLOW_DEFAULT) apply_flow(dcb, line->flow);
}

// Zero turns every field of a direction off, which the system reads as no
// time-out at all.
static COMMTIMEOUTS line_timeouts(Millis rx, Millis tx) {
    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = rx;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = rx;
    timeouts.WriteTotalTimeoutMultiplier = tx;
    timeouts.WriteTotalTimeoutConstant = tx;
    return timeouts;
}

static int is_no_handle(PortHandle handle) {
    return handle == 0 || handle == INVALID_HANDLE_VALUE;
}

enum { DEVICE_NAME_SIZE = 260, REGISTRY_TEXT_SIZE = 256 };

static const char device_prefix[] = "\\\\.\\";

// Only COM1-COM9 open by their short names; past them a port has to be
// named as a device, "\\.\COM10".  A name already in that form is kept.
static int device_name(const char *name, char (&device)[DEVICE_NAME_SIZE]) {
    size_t prefix_length = sizeof device_prefix - 1;
    const char *prefix =
        strncmp(name, device_prefix, prefix_length) == 0 ? "" : device_prefix;
    int length = snprintf(device, sizeof device, "%s%s", prefix, name);
    if (length < 0 || (size_t)length >= sizeof device) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    return 1;
}

static PortHandle open_named(const char *name, uint32_t baud, Millis rx,
                             Millis tx, const LineSettings *line) {
    // No sharing: a port that another program holds is refused.
    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, 0,
                                OPEN_EXISTING, 0, 0);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    if (port_setup(handle, baud, rx, tx, line)) return handle;
    // The report must name the set-up's reason, not the close's.
    DWORD reason = GetLastError();
    CloseHandle(handle);
    SetLastError(reason);
    return 0;
}

// The registry calls return their error code instead of setting the
// thread's; it is put there for report_error.
static int registry_failed(LONG code) {
    SetLastError((DWORD)code);
    return 0;
}

// Each value of the serial map is one port: its name is the kernel
// driver's device, its data the port's name ("COM3").
static int list_values(HKEY key, PortListSink sink, void *context) {
    for (DWORD index = 0;; index++) {
        char name[REGISTRY_TEXT_SIZE];
        char data[REGISTRY_TEXT_SIZE];
        DWORD name_size = sizeof name;
        DWORD data_size = sizeof data - 1;
        DWORD type = 0;
        LONG got = RegEnumValueA(key, index, name, &name_size, 0, &type,
                                 (LPBYTE)data, &data_size);
        if (got == ERROR_NO_MORE_ITEMS) return 1;
        if (got == ERROR_MORE_DATA) continue;  // too long for a port's name
        if (got != ERROR_SUCCESS) return registry_failed(got);
        if (type != REG_SZ) continue;
        data[data_size] = 0;  // the data need not carry its terminator
        if (data[0] != 0 && !sink(context, data)) return 0;
    }
}

PortHandle port_open(PortNumber number, uint32_t baud, Millis rx, Millis tx,
                     const LineSettings *line) {
    char name[] = "COMx";
    name[3] = (char)('0' + number);
    return open_named(name, baud, rx, tx, line);
}

PortHandle port_open_device(const char *name, uint32_t baud, Millis rx,
                            Millis tx, const LineSettings *line) {
    char device[DEVICE_NAME_SIZE];
    if (!device_name(name, device)) return 0;
    return open_named(device, baud, rx, tx, line);
}

int port_setup(PortHandle handle, uint32_t baud, Millis rx, Millis tx,
               const LineSettings *line) {
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) return 0;
    apply_line_format(&dcb, baud, line);
    if (!SetCommState(handle, &dcb)) return 0;
    line_dcb = dcb;
    if (!port_purge(handle)) return 0;
    COMMTIMEOUTS timeouts = line_timeouts(rx, tx);
    reads_at_once = 0;
    deferred_read_error = 0;
    drain_timeout_ms = tx;
    return SetCommTimeouts(handle, &timeouts) != 0;
}

void port_save_state(PortHandle handle) {
    saved_dcb.DCBlength = sizeof saved_dcb;
    if (!GetCommState(handle, &saved_dcb)) saved_dcb.DCBlength = 0;
    timeouts_saved = GetCommTimeouts(handle, &saved_timeouts) != 0;
}

void port_restore_state(PortHandle handle) {
    if (saved_dcb.DCBlength != 0) SetCommState(handle, &saved_dcb);
    if (timeouts_saved) SetCommTimeouts(handle, &saved_timeouts);
}

void port_close(PortHandle handle) {
    if (is_no_handle(handle)) return;
    port_purge(handle);
    CloseHandle(handle);
}

int port_purge(PortHandle handle) {
    return PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR |
                                 PURGE_RXCLEAR) != 0;
}

int port_set_dtr(PortHandle handle, int on) {
    return EscapeCommFunction(handle, on ? SETDTR : CLRDTR) != 0;
}

// Under RTS_CONTROL_HANDSHAKE the system drives RTS itself, and refuses
// EscapeCommFunction on it.
int port_set_rts(PortHandle handle, int on) {
    if (line_dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) {
        SetLastError(ERROR_RTS_UNDER_FLOW_CONTROL);
        return 0;
    }
    return EscapeCommFunction(handle, on ? SETRTS : CLRRTS) != 0;
}

enum { HOLD_LOOK_MS = 10 };  // how often a drain looks at a held line

// The port's status as ClearCommError gives it (which also clears the
// port's error flags).
static int read_port_status(PortHandle handle, COMSTAT *status) {
    DWORD errors = 0;
    memset(status, 0, sizeof *status);
    return ClearCommError(handle, &errors, status) != 0;
}

// Whether flow control holds the transmission (CTS, DSR or DCD off where
// the port waits for them, or an XOFF received).
static int transmission_held(PortHandle handle, int *held) {
    COMSTAT status;
    if (!read_port_status(handle, &status)) return 0;
    *held = status.fCtsHold || status.fDsrHold || status.fRlsdHold ||
            status.fXoffHold;
    return 1;
}

// Waits while flow control holds the transmission, and fails with
// ERROR_TIMEOUT once the hold has lasted the transmit time-out (0: waits
// as long as it lasts).  The time counted is the time slept, which the
// system gives at least as asked.
static int wait_while_held(PortHandle handle) {
    Millis waited = 0;
    for (;;) {
        int held = 0;
        if (!transmission_held(handle, &held)) return 0;
        if (!held) return 1;
        Millis step = HOLD_LOOK_MS;
        if (drain_timeout_ms != 0) {
            if (waited >= drain_timeout_ms) {
                SetLastError(ERROR_TIMEOUT);
                return 0;
            }
            Millis left = drain_timeout_ms - waited;
            if (left < step) step = left;
        }
        Sleep(step);
        waited += step;
    }
}

// A write is done once the system holds the text, which may still be
// going out (in a USB adapter's kernel driver, for one).  FlushFileBuffers
// returns when it has gone; it obeys flow control and no time-out, so on
// a held line it would wait as long as the hold lasts.  The queue it
// waits for cannot be seen (COMSTAT's cbOutQue is 0 for a handle opened
// without overlapped I/O), so the hold is waited out first, within the
// transmit time-out, and the flush begins on a line that moves.
static int let_out(PortHandle handle) {
    return wait_while_held(handle) && FlushFileBuffers(handle) != 0;
}

// The BREAK begins once the text before it has gone.
int port_send_break(PortHandle handle) {
    if (!let_out(handle)) return 0;
    if (!SetCommBreak(handle)) return 0;
    Sleep(PORT_BREAK_MS);
    return ClearCommBreak(handle) != 0;
}

// What the close's PurgeComm would drop is let out first.
int port_drain(PortHandle handle) { return let_out(handle); }

int port_write_text(PortHandle handle, const char *text) {
    return port_write_bytes(handle, text, strlen(text));
}

int port_write_bytes(PortHandle handle, const void *bytes, size_t length) {
    const char *text = (const char *)bytes;
    DWORD left = (DWORD)length;
    while (left != 0) {
        DWORD written = 0;
        if (!WriteFile(handle, text, left, &written, 0)) return 0;
        if (written == 0) {
            // The transmit time-out ran out with nothing taken (CTS held
            // off): the system counts that as done and sets no code, so
            // give the report one that names it.
            SetLastError(ERROR_TIMEOUT);
            return 0;
        }
        text += written;
        left -= written;
    }
    return 1;
}

// The bytes that wait in the kernel driver's input queue, 0 where it
// cannot say.
static DWORD bytes_waiting(PortHandle handle) {
    COMSTAT status;
    return read_port_status(handle, &status) ? status.cbInQue : 0;
}

// A read of one byte ends as soon as that byte is there, by the time-outs'
// own rule (its count has come), on Windows and under Wine alike; what
// came with it or since waits in the input queue and is read at once,
// its count being there.  (Wine gives the documented form for "return at
// once with what has come", MAXDWORD, MAXDWORD and rx, its whole rx.)
static int read_what_has_come(PortHandle handle, char *buffer,
                              uint32_t *count) {
    uint32_t room = *count;
    DWORD first = 0;
    *count = 0;
    if (room == 0) return 1;
    if (!ReadFile(handle, buffer, 1, &first, 0)) return 0;
    *count = first;
    DWORD waiting = first == 0 ? 0 : bytes_waiting(handle);
    if (waiting == 0) return 1;
    if (waiting > room - 1) waiting = room - 1;
    DWORD rest = 0;
    if (!ReadFile(handle, buffer + 1, waiting, &rest, 0))
        deferred_read_error = GetLastError();
    *count += rest;
    return 1;
}

static PortRead read_outcome(int read) {
    return read ? PORT_READ_DONE : PORT_READ_FAILED;
}

PortRead port_read_chunk(PortHandle handle, char *buffer, uint32_t *count) {
    if (deferred_read_error != 0) {
        *count = 0;
        SetLastError(deferred_read_error);
        deferred_read_error = 0;
        return PORT_READ_FAILED;
    }
    if (reads_at_once)
        return read_outcome(read_what_has_come(handle, buffer, count));
    DWORD got = 0;
    BOOL read = ReadFile(handle, buffer, *count, &got, 0);
    *count = got;
    return read_outcome(read != 0);
}

// Reads wait up to rx for a first byte and then take what has come
// (read_what_has_come); rx 0 turns the read fields to 0, no time-out, so
// that the first byte is waited for as long as it takes.  The write
// time-outs stay as set.
int port_read_promptly(PortHandle handle, Millis rx) {
    COMMTIMEOUTS timeouts;
    if (!GetCommTimeouts(handle, &timeouts)) return 0;
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = rx;
    if (!SetCommTimeouts(handle, &timeouts)) return 0;
    reads_at_once = 1;
    return 1;
}

void port_pause(Millis ms) { Sleep(ms); }

// Ctrl-C and its kin keep the system's own handling here: nothing asks a
// run to unwind.
int port_interrupted(void) { return 0; }

int port_list(PortListSink sink, void *context) {
    HKEY key;
    LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                                "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                KEY_READ, &key);
    // The system makes the map when the first port appears.
    if (opened == ERROR_FILE_NOT_FOUND) return 1;
    if (opened != ERROR_SUCCESS) return registry_failed(opened);
    int listed = list_values(key, sink, context);
    DWORD reason = GetLastError();
    RegCloseKey(key);
    SetLastError(reason);
    return listed;
}
