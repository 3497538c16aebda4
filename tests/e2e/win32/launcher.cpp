// Test launcher for "handle:": opens a COM port inheritable, gives it
// settings of its own, runs sercon on the inherited handle and checks,
// once sercon has ended, that the port came back with those settings and
// is still open and usable.
//
//   sercon_launcher <sercon.exe> <COMn> [sercon arguments...]
//
// Exit status: sercon's own, or 100 and up when a check failed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdio.h>
#include <string.h>

// CHECK_LAUNCH also covers a wrong usage, and CHECK_USABLE covers a handle that can no longer be
// queried as well as one that can't be written to.
enum {
    CHECK_OPEN = 100,
    CHECK_SETUP = 101,
    CHECK_LAUNCH = 102,
    CHECK_DCB = 103,
    CHECK_TIMEOUTS = 104,
    CHECK_USABLE = 105
};

namespace {

// The last error is fetched while the arguments are evaluated, before fprintf can change it. It
// belongs to the API call before, so for a mere difference such as "DCB changed" it does not
// explain the result.
int fail(int status, const char *what) {
    fprintf(stderr, "launcher: %s (error %lu)\n", what,
            (unsigned long)GetLastError());
    return status;
}

// Marking the handle inheritable gives the child the same handle value, provided that
// CreateProcess is told to inherit too. Windows requires a COM port to be opened without sharing
// and with OPEN_EXISTING.
HANDLE open_inheritable(const char *name) {
    SECURITY_ATTRIBUTES inherit;
    inherit.nLength = sizeof inherit;
    inherit.lpSecurityDescriptor = 0;
    inherit.bInheritHandle = TRUE;
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, &inherit,
                       OPEN_EXISTING, 0, 0);
}

// Settings that sercon would never choose, so that a restore is visible.
BOOL give_own_settings(HANDLE port) {
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    // Starts from the driver's current state, so that the fields not set below keep values the
    // driver accepts.
    if (!GetCommState(port, &dcb)) return FALSE;
    dcb.BaudRate = 9600;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fOutxCtsFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(port, &dcb)) return FALSE;
    // Five different values, so that a swapped or lost one shows in the comparison.
    COMMTIMEOUTS timeouts = {11, 22, 33, 44, 55};
    return SetCommTimeouts(port, &timeouts);
}

void print_dcb(const char *label, const DCB *dcb) {
    fprintf(stderr,
            "launcher: %s baud %lu bits %u parity %u stop %u cts %u dtr %u "
            "rts %u\n",
            label, (unsigned long)dcb->BaudRate, dcb->ByteSize, dcb->Parity,
            dcb->StopBits, (unsigned)dcb->fOutxCtsFlow,
            (unsigned)dcb->fDtrControl, (unsigned)dcb->fRtsControl);
}

// Compares speed, frame and flow control field by field; other members of the DCB, such as the XON
// and XOFF characters, have no say in the result.
int same_dcb(const DCB *a, const DCB *b) {
    return a->BaudRate == b->BaudRate && a->ByteSize == b->ByteSize &&
           a->Parity == b->Parity && a->StopBits == b->StopBits &&
           a->fOutxCtsFlow == b->fOutxCtsFlow &&
           a->fOutxDsrFlow == b->fOutxDsrFlow &&
           a->fDtrControl == b->fDtrControl &&
           a->fRtsControl == b->fRtsControl && a->fOutX == b->fOutX &&
           a->fInX == b->fInX;
}

// The structure is five DWORDs without padding, so comparing the bytes compares the values.
int same_timeouts(const COMMTIMEOUTS *a, const COMMTIMEOUTS *b) {
    return memcmp(a, b, sizeof *a) == 0;
}

// "<sercon> handle:0x<port> <rest...>", each argument quoted.
void build_command(char *command, size_t size, HANDLE port, int argc,
                          char **argv) {
    // The value is written in hexadecimal with its prefix, for example handle:0x1c, which sercon's
    // number reading takes as base 16. Windows handles have 32 significant bits even in a 64-bit
    // process, so unsigned long holds them.
    snprintf(command, size, "\"%s\" handle:0x%lx", argv[1],
             (unsigned long)(ULONG_PTR)port);
    // Starts at 3 because argv[2] is the port's name, which the launcher uses itself. snprintf
    // terminates within the buffer, so size - used stays at least 1.
    for (int i = 3; i < argc; i++) {
        size_t used = strlen(command);
        snprintf(command + used, size - used, " \"%s\"", argv[i]);
    }
}

int run_inheriting(char *command, DWORD *status) {
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    // Hands on the launcher's own standard streams, so sercon's input and output go where the
    // launcher's do.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (!CreateProcessA(0, command, 0, 0, TRUE, 0, 0, 0, &startup, &process))
        return 0;
    // The wait has to come before the exit code is read; a process still running would report
    // STILL_ACTIVE instead.
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fputs("usage: sercon_launcher <sercon.exe> <COMn> [arguments...]\n",
              stderr);
        return CHECK_LAUNCH;
    }
    HANDLE port = open_inheritable(argv[2]);
    if (port == INVALID_HANDLE_VALUE) return fail(CHECK_OPEN, "cannot open");
    if (!give_own_settings(port)) return fail(CHECK_SETUP, "cannot set up");

    DCB before, after;
    COMMTIMEOUTS timeouts_before, timeouts_after;
    before.DCBlength = after.DCBlength = sizeof before;
    // The reference is read back from the driver and not taken from the values set, so an
    // adjustment by the driver does not count as a change by sercon.
    GetCommState(port, &before);
    GetCommTimeouts(port, &timeouts_before);
    print_dcb("before", &before);

    char command[1024];
    build_command(command, sizeof command, port, argc, argv);
    DWORD status = 0;
    // Sends out anything still buffered before the child writes to the same stream.
    fflush(stderr);
    if (!run_inheriting(command, &status)) return fail(CHECK_LAUNCH, "cannot run");

    // This fails if sercon closed the shared port object's last use or left the handle invalid, so
    // it comes before the comparisons.
    if (!GetCommState(port, &after)) return fail(CHECK_USABLE, "state lost");
    print_dcb("after", &after);
    if (!same_dcb(&before, &after)) return fail(CHECK_DCB, "DCB changed");
    if (!GetCommTimeouts(port, &timeouts_after))
        return fail(CHECK_USABLE, "time-outs lost");
    if (!same_timeouts(&timeouts_before, &timeouts_after))
        return fail(CHECK_TIMEOUTS, "COMMTIMEOUTS changed");
    DWORD written = 0;
    // The text is 10 characters and a CR, 11 bytes. A write that times out can still return
    // success, hence the check of the count; with the restored time-outs the limit is 44 * 11 + 55
    // = 539 ms.
    if (!WriteFile(port, "still open\r", 11, &written, 0) || written != 11)
        return fail(CHECK_USABLE, "cannot write after sercon");
    CloseHandle(port);
    fprintf(stderr, "launcher: port given back intact\n");
    return (int)status;
}
