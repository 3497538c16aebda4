// A scripted Win32 for the host tests of the Windows layer and its error
// report.  Each test scripts what the calls answer (failures with a given
// code, how much each write takes, what each read delivers, the system's
// message table) and then reads back every call with its arguments.
#ifndef SERCON_FAKE_WIN32_H
#define SERCON_FAKE_WIN32_H

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "win32_seam.h"

enum class Win32Call {
    CreateFileA,
    CloseHandle,
    GetCommState,
    SetCommState,
    GetCommTimeouts,
    SetCommTimeouts,
    PurgeComm,
    EscapeCommFunction,
    ClearCommError,
    ReadFile,
    WriteFile,
    GetLastError,
    SetLastError,
    Sleep,
    FormatMessageA,
    CharToOemA,
    RegOpenKeyExA,
    RegEnumValueA,
    RegCloseKey,
    SetCommBreak,
    ClearCommBreak,
    FlushFileBuffers
};

const char *win32_call_name(Win32Call call);

// One call as the layer made it, its arguments under their own names.
// Only the fields of its function are filled; the rest stay zero.
struct FakeCall {
    Win32Call function;
    HANDLE handle;  // the handle it was given, if it takes one

    // CreateFileA
    std::string name;
    DWORD access;
    DWORD share_mode;
    DWORD disposition;
    bool security_or_template_given;
    // CreateFileA (flags and attributes), PurgeComm, FormatMessageA
    DWORD flags;
    // EscapeCommFunction
    DWORD escape_function;
    // ReadFile, WriteFile: the count asked for, whether an OVERLAPPED came;
    // WriteFile: the bytes offered
    DWORD bytes_asked;
    bool overlapped_given;
    std::string offered;
    // GetLastError: the code it returned; SetLastError: the code it set
    DWORD error_code;
    // Sleep
    DWORD ms;
    // FormatMessageA
    DWORD message_id;
    DWORD language_id;
    DWORD size;
    bool source_or_arguments_given;
    // CharToOemA: the text before conversion, converted in place or not
    std::string text;
    bool in_place;
    // RegOpenKeyExA (its access is in `access`)
    std::string sub_key;
    DWORD options;
    // RegEnumValueA
    DWORD index;
    bool reserved_given;
    // SetCommState, SetCommTimeouts
    DCB dcb;
    COMMTIMEOUTS timeouts;
};

// What one WriteFile does: take at most `accept` bytes, or fail with
// `error` when it is non-zero.
struct FakeWrite {
    DWORD accept;
    DWORD error;
};

// What one ReadFile does: deliver `data` (cut to the count asked for), or
// fail with `error` when it is non-zero.
struct FakeRead {
    std::string data;
    DWORD error;
};

// One value of the registry's serial map.
struct FakeRegistryValue {
    std::string name;
    std::string data;
    DWORD type;
};

// Flow control's hold on the transmission, as COMSTAT shows it.
enum FakeHold : DWORD {
    FAKE_HOLD_CTS = 1,
    FAKE_HOLD_DSR = 2,
    FAKE_HOLD_RLSD = 4,
    FAKE_HOLD_XOFF = 8
};
const DWORD FAKE_HOLD_FOR_EVER = 0xFFFFFFFFu;

struct FakeWin32 {
    HANDLE open_handle;                  // what CreateFileA hands out
    DCB port_dcb;                        // the port's state, as Get/Set see it
    COMMTIMEOUTS port_timeouts;
    std::map<Win32Call, DWORD> failures; // function -> its error code
    std::deque<FakeWrite> writes;        // then: every write takes all
    std::deque<FakeRead> reads;          // then: every read delivers nothing
    std::deque<DWORD> queued;            // each ClearCommError's cbInQue, then 0
    // The transmission held (FakeHold bits) until `hold_ms` of Sleep have
    // passed, or for ever.  ClearCommError shows the hold; its cbOutQue is
    // always 0, as the system documents it for a handle opened without
    // overlapped I/O.  FlushFileBuffers obeys flow control and no time-out:
    // one called while the hold lasts would not return before the hold
    // ends, which `flush_held` records.
    DWORD hold;
    DWORD hold_ms;
    DWORD slept_ms;                      // the sum of every Sleep
    bool flush_held;
    std::map<DWORD, std::string> messages;  // FormatMessageA's table
    // HARDWARE\DEVICEMAP\SERIALCOMM; a scripted failure of RegOpenKeyExA
    // or RegEnumValueA is the code the call returns.
    std::vector<FakeRegistryValue> serial_map;
    DWORD last_error;
    std::vector<FakeCall> calls;
};

// The one fake system; reset by fake_win32_reset() to an open-able port at
// 9600 bit/s with every call succeeding and an empty message table.
extern FakeWin32 fake_win32;

void fake_win32_reset(void);

// The recorded calls of one function, in order.
std::vector<FakeCall> fake_win32_calls(Win32Call function);

// The functions called, in order, leaving out Get/SetLastError.
std::vector<Win32Call> fake_win32_sequence(void);

// CharToOemA's table: the few bytes the tests use, Windows-1252 to the
// OEM code page 437.
enum { ANSI_E_ACUTE = 0xE9, OEM_E_ACUTE = 0x82, ANSI_U_UMLAUT = 0xFC,
       OEM_U_UMLAUT = 0x81 };

#endif
