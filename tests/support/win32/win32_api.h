// The part of the Win32 interface that the Windows build uses, declared for
// the host so that the layer and its error report compile on Linux and run
// against fake_win32.cpp.  Written from the functions' documented shape;
// only what is used is here.
#ifndef SERCON_WIN32_API_H
#define SERCON_WIN32_API_H

#include <stdint.h>

// Supplies the types, constants and prototypes that let Windows serial-port code compile on a
// 64-bit Linux host. A port opened by CreateFileA yields a HANDLE that the other port calls take;
// DCB, COMMTIMEOUTS and COMSTAT carry its settings, timeouts and queue counts through pointers.
// Calls returning BOOL report failure as zero and leave the code to GetLastError, while the
// registry calls return their code directly.
typedef void *HANDLE;
// Fixed at 32 bits because unsigned long, its Windows base type, is 64 bits wide on 64-bit Linux.
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int BOOL;
typedef DWORD *LPDWORD;
typedef const char *LPCSTR;
typedef char *LPSTR;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef struct SECURITY_ATTRIBUTES_ *LPSECURITY_ATTRIBUTES;
typedef struct OVERLAPPED_ *LPOVERLAPPED;
typedef int32_t LONG;
typedef BYTE *LPBYTE;
typedef DWORD REGSAM;
typedef struct HKEY_ *HKEY;
typedef HKEY *PHKEY;

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
// The int32_t step makes the value negative, so widening extends its sign: a 64-bit host gets
// 0xFFFFFFFF80000002, not 0x0000000080000002.
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)(int32_t)0x80000002)

// The fixed underlying type keeps 0x80000000 unsigned, so comparing or combining these names with
// a DWORD mixes no signs.
enum : DWORD {
    GENERIC_READ = 0x80000000u,
    GENERIC_WRITE = 0x40000000u,
    OPEN_EXISTING = 3,

    PURGE_TXABORT = 0x0001,
    PURGE_RXABORT = 0x0002,
    PURGE_TXCLEAR = 0x0004,
    PURGE_RXCLEAR = 0x0008,

    // These are codes, not bits: one call takes one of them, unlike the purge flags above, which
    // may be ORed together.
    SETRTS = 3,
    CLRRTS = 4,
    SETDTR = 5,
    CLRDTR = 6,

    NOPARITY = 0,
    ODDPARITY = 1,
    EVENPARITY = 2,
    MARKPARITY = 3,
    SPACEPARITY = 4,
    // The values are codes, not counts: one stop bit is 0, and 1 means one and a half.
    ONESTOPBIT = 0,
    ONE5STOPBITS = 1,
    TWOSTOPBITS = 2,
    DTR_CONTROL_ENABLE = 1,
    RTS_CONTROL_ENABLE = 1,
    RTS_CONTROL_HANDSHAKE = 2,

    FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000,
    LANG_USER_DEFAULT = 0x0400,

    ERROR_FILE_NOT_FOUND = 2,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_GEN_FAILURE = 31,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_MORE_DATA = 234,
    ERROR_NO_MORE_ITEMS = 259,
    ERROR_TIMEOUT = 1460,

    // Zero is success here, the reverse of a BOOL result, so a registry call must be compared with
    // this code.
    ERROR_SUCCESS = 0,
    KEY_READ = 0x20019,
    REG_SZ = 1,

    MAXDWORD = 0xFFFFFFFFu
};

// The bit-fields from fBinary to fDummy2 add up to exactly 32 bits, one DWORD; changing a width
// means adjusting fDummy2.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
typedef DCB *LPDCB;

struct COMMTIMEOUTS {
    // This limits the gap between bytes; a total limit is multiplier times bytes asked plus
    // constant, so 2 and 50 give 70 ms for 10 bytes.
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
typedef COMMTIMEOUTS *LPCOMMTIMEOUTS;

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};
typedef COMSTAT *LPCOMSTAT;

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE template_file);
BOOL CloseHandle(HANDLE handle);
BOOL GetCommState(HANDLE handle, LPDCB dcb);
BOOL SetCommState(HANDLE handle, LPDCB dcb);
BOOL GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts);
BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts);
BOOL PurgeComm(HANDLE handle, DWORD flags);
BOOL EscapeCommFunction(HANDLE handle, DWORD function);
BOOL ClearCommError(HANDLE handle, LPDWORD errors, LPCOMSTAT status);
BOOL SetCommBreak(HANDLE handle);
BOOL ClearCommBreak(HANDLE handle);
BOOL FlushFileBuffers(HANDLE handle);
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD to_read, LPDWORD read,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD to_write,
               LPDWORD written, LPOVERLAPPED overlapped);
DWORD GetLastError(void);
void SetLastError(DWORD code);
void Sleep(DWORD ms);
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id,
                     DWORD language_id, LPSTR buffer, DWORD size,
                     void *arguments);
BOOL CharToOemA(LPCSTR source, LPSTR destination);
LONG RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access,
                   PHKEY result);
// Both sizes are read as capacities and overwritten with lengths, so a loop must set them again
// before each call.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR value_name,
                   LPDWORD value_name_size, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD data_size);
LONG RegCloseKey(HKEY key);

#endif
