/*
 * Plays the Win32 calls for a test against one global state, `fake_win32`, with no real port
 * behind it. A call is appended to `calls` before its outcome is decided, so failed calls show up
 * in the record as well. Where a failure can be scripted, it is looked up next, and only a call
 * that passes goes on to the port state, the queues or the tables. A test therefore resets,
 * scripts the answers, runs the code under test and reads the record back, in that order. The
 * state has no lock, so one thread at a time may use it.
 */
#include "fake_win32.h"

#include <stdio.h>
#include <string.h>

FakeWin32 fake_win32;

namespace {

// Any value would do that is neither null nor INVALID_HANDLE_VALUE. The port calls don't compare
// their handle with it, so a wrong handle shows only in the record.
HANDLE const DEFAULT_PORT_HANDLE = (HANDLE)(intptr_t)0x1c0;

}  // namespace

const char *win32_call_name(Win32Call call) {
    switch (call) {
    case Win32Call::CreateFileA: return "CreateFileA";
    case Win32Call::CloseHandle: return "CloseHandle";
    case Win32Call::GetCommState: return "GetCommState";
    case Win32Call::SetCommState: return "SetCommState";
    case Win32Call::GetCommTimeouts: return "GetCommTimeouts";
    case Win32Call::SetCommTimeouts: return "SetCommTimeouts";
    case Win32Call::PurgeComm: return "PurgeComm";
    case Win32Call::EscapeCommFunction: return "EscapeCommFunction";
    case Win32Call::ClearCommError: return "ClearCommError";
    case Win32Call::ReadFile: return "ReadFile";
    case Win32Call::WriteFile: return "WriteFile";
    case Win32Call::GetLastError: return "GetLastError";
    case Win32Call::SetLastError: return "SetLastError";
    case Win32Call::Sleep: return "Sleep";
    case Win32Call::FormatMessageA: return "FormatMessageA";
    case Win32Call::CharToOemA: return "CharToOemA";
    case Win32Call::RegOpenKeyExA: return "RegOpenKeyExA";
    case Win32Call::RegEnumValueA: return "RegEnumValueA";
    case Win32Call::RegCloseKey: return "RegCloseKey";
    case Win32Call::SetCommBreak: return "SetCommBreak";
    case Win32Call::ClearCommBreak: return "ClearCommBreak";
    case Win32Call::FlushFileBuffers: return "FlushFileBuffers";
    }
    // Reached only by a value that matches no case, such as an integer cast to the enum.
    return "?";
}

void fake_win32_reset(void) {
    // The value-initialised object empties the queues, tables and record and also zeroes the plain
    // numbers, so a hold or slept time from an earlier test can't leak into the next.
    fake_win32 = FakeWin32();
    fake_win32.open_handle = DEFAULT_PORT_HANDLE;
    memset(&fake_win32.port_dcb, 0, sizeof fake_win32.port_dcb);
    // GetCommState copies the whole DCB over the caller's, its length field included, so the
    // length has to be right here.
    fake_win32.port_dcb.DCBlength = sizeof(DCB);
    fake_win32.port_dcb.BaudRate = 9600;
    fake_win32.port_dcb.fBinary = 1;
    fake_win32.port_dcb.ByteSize = 8;
    memset(&fake_win32.port_timeouts, 0, sizeof fake_win32.port_timeouts);
    fake_win32.last_error = 0;
}

// Returns copies, which stay valid when later calls make `calls` grow.
std::vector<FakeCall> fake_win32_calls(Win32Call function) {
    std::vector<FakeCall> found;
    for (const FakeCall &call : fake_win32.calls)
        if (call.function == function) found.push_back(call);
    return found;
}

std::vector<Win32Call> fake_win32_sequence(void) {
    std::vector<Win32Call> sequence;
    for (const FakeCall &call : fake_win32.calls)
        if (call.function != Win32Call::GetLastError &&
            call.function != Win32Call::SetLastError)
            sequence.push_back(call.function);
    return sequence;
}

namespace {

// The reference points into the vector, so the caller must fill it in before anything else is
// recorded: the next push_back may move the elements.
FakeCall &record(Win32Call function, HANDLE handle) {
    FakeCall call = FakeCall();
    call.function = function;
    call.handle = handle;
    fake_win32.calls.push_back(call);
    return fake_win32.calls.back();
}

// The Win32 convention: FALSE with the reason in the last-error code.
BOOL scripted_result(Win32Call function) {
    // The entry isn't used up: the function keeps failing until the test erases it. With
    // failures[PurgeComm] = 5, every PurgeComm returns 0 and sets last_error to 5. A success
    // leaves last_error as it was.
    auto failure = fake_win32.failures.find(function);
    if (failure == fake_win32.failures.end()) return 1;
    fake_win32.last_error = failure->second;
    return 0;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE template_file) {
    FakeCall &call = record(Win32Call::CreateFileA, 0);
    call.name = name;
    call.access = access;
    call.share_mode = share_mode;
    call.disposition = disposition;
    call.flags = flags;
    call.security_or_template_given = security != 0 || template_file != 0;
    // CreateFileA reports failure by INVALID_HANDLE_VALUE, not by null, so the BOOL can't be
    // passed on.
    if (!scripted_result(Win32Call::CreateFileA)) return INVALID_HANDLE_VALUE;
    return fake_win32.open_handle;
}

BOOL CloseHandle(HANDLE handle) {
    record(Win32Call::CloseHandle, handle);
    return scripted_result(Win32Call::CloseHandle);
}

BOOL GetCommState(HANDLE handle, LPDCB dcb) {
    record(Win32Call::GetCommState, handle);
    if (!scripted_result(Win32Call::GetCommState)) return 0;
    *dcb = fake_win32.port_dcb;
    return 1;
}

BOOL SetCommState(HANDLE handle, LPDCB dcb) {
    // The requested settings are recorded even when the call then fails; the port's own state
    // changes only on success, so a later GetCommState still shows the old one.
    record(Win32Call::SetCommState, handle).dcb = *dcb;
    if (!scripted_result(Win32Call::SetCommState)) return 0;
    fake_win32.port_dcb = *dcb;
    return 1;
}

BOOL GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    record(Win32Call::GetCommTimeouts, handle);
    if (!scripted_result(Win32Call::GetCommTimeouts)) return 0;
    *timeouts = fake_win32.port_timeouts;
    return 1;
}

BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    record(Win32Call::SetCommTimeouts, handle).timeouts = *timeouts;
    if (!scripted_result(Win32Call::SetCommTimeouts)) return 0;
    fake_win32.port_timeouts = *timeouts;
    return 1;
}

BOOL PurgeComm(HANDLE handle, DWORD flags) {
    record(Win32Call::PurgeComm, handle).flags = flags;
    return scripted_result(Win32Call::PurgeComm);
}

BOOL EscapeCommFunction(HANDLE handle, DWORD function) {
    record(Win32Call::EscapeCommFunction, handle).escape_function = function;
    return scripted_result(Win32Call::EscapeCommFunction);
}

// slept_ms counts from the reset, not from when the hold was set. With hold_ms = 50 and Sleep(20)
// called three times, the hold lasts at 40 and is over at 60. Hold bits with hold_ms left at 0
// hold nothing.
static bool transmission_held(void) {
    return fake_win32.hold != 0 &&
           (fake_win32.hold_ms == FAKE_HOLD_FOR_EVER ||
            fake_win32.slept_ms < fake_win32.hold_ms);
}

BOOL ClearCommError(HANDLE handle, LPDWORD errors, LPCOMSTAT status) {
    record(Win32Call::ClearCommError, handle);
    if (!scripted_result(Win32Call::ClearCommError)) return 0;
    if (errors != 0) *errors = 0;
    // Returns before the queue is touched, so a call without a COMSTAT doesn't use up an entry of
    // `queued`.
    if (status == 0) return 1;
    memset(status, 0, sizeof *status);
    if (transmission_held()) {
        status->fCtsHold = (fake_win32.hold & FAKE_HOLD_CTS) != 0;
        status->fDsrHold = (fake_win32.hold & FAKE_HOLD_DSR) != 0;
        status->fRlsdHold = (fake_win32.hold & FAKE_HOLD_RLSD) != 0;
        status->fXoffHold = (fake_win32.hold & FAKE_HOLD_XOFF) != 0;
    }
    if (!fake_win32.queued.empty()) {
        status->cbInQue = fake_win32.queued.front();
        fake_win32.queued.pop_front();
    }
    return 1;
}

BOOL SetCommBreak(HANDLE handle) {
    record(Win32Call::SetCommBreak, handle);
    return scripted_result(Win32Call::SetCommBreak);
}

BOOL ClearCommBreak(HANDLE handle) {
    record(Win32Call::ClearCommBreak, handle);
    return scripted_result(Win32Call::ClearCommBreak);
}

BOOL FlushFileBuffers(HANDLE handle) {
    record(Win32Call::FlushFileBuffers, handle);
    // Only notes that the flush would have blocked; it doesn't wait. The flag is set even if the
    // call is scripted to fail, and stays set until it is cleared or reset.
    if (transmission_held()) fake_win32.flush_held = true;
    return scripted_result(Win32Call::FlushFileBuffers);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD to_read, LPDWORD read,
              LPOVERLAPPED overlapped) {
    FakeCall &call = record(Win32Call::ReadFile, handle);
    call.bytes_asked = to_read;
    call.overlapped_given = overlapped != 0;
    *read = 0;
    if (!scripted_result(Win32Call::ReadFile)) return 0;
    // An empty script reads as success with a count of 0, which is how a read that timed out
    // looks.
    if (fake_win32.reads.empty()) return 1;
    FakeRead step = fake_win32.reads.front();
    fake_win32.reads.pop_front();
    if (step.error != 0) {
        fake_win32.last_error = step.error;
        return 0;
    }
    // The step is already off the queue, so what doesn't fit is lost: 10 bytes scripted against a
    // request for 4 deliver 4, and the other 6 don't come with the next read.
    DWORD count = step.data.size() < to_read ? (DWORD)step.data.size() : to_read;
    memcpy(buffer, step.data.data(), count);
    *read = count;
    return 1;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD to_write,
               LPDWORD written, LPOVERLAPPED overlapped) {
    FakeCall &call = record(Win32Call::WriteFile, handle);
    call.bytes_asked = to_write;
    // Keeps all the bytes offered, even if the step below accepts fewer, so a test can see what a
    // retry sends again.
    call.offered.assign((const char *)buffer, to_write);
    call.overlapped_given = overlapped != 0;
    *written = 0;
    if (!scripted_result(Win32Call::WriteFile)) return 0;
    // The default step takes everything. A scripted accept of 3 for 10 bytes reports 3, and an
    // accept of 20 is cut to 10.
    FakeWrite step = {to_write, 0};
    if (!fake_win32.writes.empty()) {
        step = fake_win32.writes.front();
        fake_win32.writes.pop_front();
    }
    if (step.error != 0) {
        fake_win32.last_error = step.error;
        return 0;
    }
    *written = step.accept < to_write ? step.accept : to_write;
    return 1;
}

DWORD GetLastError(void) {
    record(Win32Call::GetLastError, 0).error_code = fake_win32.last_error;
    return fake_win32.last_error;
}

void SetLastError(DWORD code) {
    record(Win32Call::SetLastError, 0).error_code = code;
    fake_win32.last_error = code;
}

void Sleep(DWORD ms) {
    // No real time passes; the sum is the clock that transmission_held() reads, so a polling loop
    // sees a hold end at once.
    record(Win32Call::Sleep, 0).ms = ms;
    fake_win32.slept_ms += ms;
}

// Where the table has no text, or the text does not fit, nothing is
// stored and 0 returned, as the system does.  The buffer is then given
// a marker, since the caller must not print what the system left unset.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id,
                     DWORD language_id, LPSTR buffer, DWORD size,
                     void *arguments) {
    FakeCall &call = record(Win32Call::FormatMessageA, 0);
    call.flags = flags;
    call.message_id = message_id;
    call.language_id = language_id;
    call.size = size;
    call.source_or_arguments_given = source != 0 || arguments != 0;
    auto message = fake_win32.messages.find(message_id);
    // The terminator must fit too: a text of 6 characters needs a size of 7, though the result
    // returned is 6.
    if (message == fake_win32.messages.end() ||
        message->second.size() + 1 > size) {
        if (size > 0) snprintf(buffer, size, "<unset buffer>");
        fake_win32.last_error = message == fake_win32.messages.end()
                                    ? 317  // ERROR_MR_MID_NOT_FOUND
                                    : 122; // ERROR_INSUFFICIENT_BUFFER
        return 0;
    }
    memcpy(buffer, message->second.c_str(), message->second.size() + 1);
    return (DWORD)message->second.size();
}

namespace {

char to_oem(char c) {
    // Where char is signed, 0xE9 is negative and would match no case without the cast.
    switch ((unsigned char)c) {
    case ANSI_E_ACUTE: return (char)OEM_E_ACUTE;
    case ANSI_U_UMLAUT: return (char)OEM_U_UMLAUT;
    }
    return c;
}

}  // namespace

BOOL CharToOemA(LPCSTR source, LPSTR destination) {
    FakeCall &call = record(Win32Call::CharToOemA, 0);
    call.text = source;
    call.in_place = source == destination;
    // Converting a copy lets source and destination be the same buffer. Each byte becomes one
    // byte, so the destination needs no more room than the source.
    std::string converted = source;
    for (char &c : converted) c = to_oem(c);
    memcpy(destination, converted.c_str(), converted.size() + 1);
    return 1;
}

namespace {

HKEY const SERIAL_MAP_KEY = (HKEY)(intptr_t)0x2a0;

// The registry's convention: the error code is the result, and the
// thread's last-error code is left alone.
LONG scripted_code(Win32Call function) {
    auto failure = fake_win32.failures.find(function);
    return failure == fake_win32.failures.end() ? (LONG)ERROR_SUCCESS
                                                : (LONG)failure->second;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access,
                   PHKEY result) {
    FakeCall &call = record(Win32Call::RegOpenKeyExA, (HANDLE)key);
    call.sub_key = sub_key;
    call.access = access;
    call.options = options;
    LONG code = scripted_code(Win32Call::RegOpenKeyExA);
    // On failure the caller's key is left untouched.
    if (code == ERROR_SUCCESS) *result = SERIAL_MAP_KEY;
    return code;
}

// Copies like the system: the data's size includes the terminator that a
// REG_SZ carries, and a value too large for either buffer is
// ERROR_MORE_DATA.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR value_name,
                   LPDWORD value_name_size, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD data_size) {
    FakeCall &call = record(Win32Call::RegEnumValueA, (HANDLE)key);
    call.index = index;
    call.reserved_given = reserved != 0;
    LONG code = scripted_code(Win32Call::RegEnumValueA);
    if (code != ERROR_SUCCESS) return code;
    if (key != SERIAL_MAP_KEY) return ERROR_INVALID_HANDLE;
    // This ends an enumeration: with two values, indexes 0 and 1 succeed and 2 gets this code.
    if (index >= fake_win32.serial_map.size()) return ERROR_NO_MORE_ITEMS;
    const FakeRegistryValue &value = fake_win32.serial_map[index];
    DWORD needed = (DWORD)value.data.size() + 1;
    // Both sizes are capacities on entry. On success the name's size comes back without its
    // terminator and the data's with it, so "COM3" gives 5. The caller must restore both before
    // the next index. On ERROR_MORE_DATA neither buffers nor sizes are changed.
    if (value.name.size() + 1 > *value_name_size || needed > *data_size)
        return ERROR_MORE_DATA;
    memcpy(value_name, value.name.c_str(), value.name.size() + 1);
    *value_name_size = (DWORD)value.name.size();
    memcpy(data, value.data.c_str(), needed);
    *data_size = needed;
    *type = value.type;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    // A scripted failure isn't looked up here; closing succeeds for any key, and the record tells
    // which one it was.
    record(Win32Call::RegCloseKey, (HANDLE)key);
    return ERROR_SUCCESS;
}
