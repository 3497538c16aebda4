/* The call trace for scripts/walks.sh, linked into a sercon built with
 * -finstrument-functions.  Each line of the trace is one event:
 *   E <function> <call site>   a function entered, called from the site
 *   X <function> <call site>   that function returning to the site
 *   W <descriptor> <bytes>     a write(2) from the program's own code
 * with every address an offset from __executable_start, so that the
 * analysis finds it in the binary whatever address the program was
 * loaded at.  The environment says what to record:
 *   SERCON_TRACE       the file to write
 *   SERCON_TRACE_FROM  the offset of the function whose first entry
 *                      starts the recording
 *   SERCON_TRACE_STOP  "return": stop when that function returns;
 *                      "write": stop at the first write to a descriptor
 *                      other than 0, 1 and 2 (the port's)
 * None of this code is instrumented itself. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#define UNTRACED __attribute__((no_instrument_function))

extern char __executable_start;

static FILE *trace;
static int looked, recording, done, stop_at_write;
static uintptr_t from;
static long depth;

static UNTRACED uintptr_t offset(void *address) {
    return (uintptr_t)address - (uintptr_t)&__executable_start;
}

static UNTRACED void look_at_environment(void) {
    looked = 1;
    const char *path = getenv("SERCON_TRACE");
    const char *start = getenv("SERCON_TRACE_FROM");
    const char *stop = getenv("SERCON_TRACE_STOP");
    if (path == 0 || start == 0) {
        done = 1;
        return;
    }
    from = (uintptr_t)strtoull(start, 0, 16);
    stop_at_write = stop != 0 && strcmp(stop, "write") == 0;
    trace = fopen(path, "w");
    if (trace == 0) done = 1;
}

static UNTRACED void stop_recording(void) {
    done = 1;
    recording = 0;
    fclose(trace);
}

UNTRACED void __cyg_profile_func_enter(void *function, void *call_site) {
    if (!looked) look_at_environment();
    if (done) return;
    int starts = !recording && offset(function) == from;
    if (starts) recording = 1;
    if (!recording) return;
    depth++;
    fprintf(trace, "E %lx %lx\n", (unsigned long)offset(function),
            (unsigned long)offset(call_site));
    /* The first event on disk tells the walk's driver that it has begun. */
    if (starts) fflush(trace);
}

UNTRACED void __cyg_profile_func_exit(void *function, void *call_site) {
    if (!recording) return;
    depth--;
    fprintf(trace, "X %lx %lx\n", (unsigned long)offset(function),
            (unsigned long)offset(call_site));
    if (depth == 0 && !stop_at_write) stop_recording();
}

/* Stands in for the C library's write for the program's own calls (the
 * library's stdio keeps its own), to see the port's write. */
UNTRACED ssize_t write(int fd, const void *bytes, size_t count) {
    if (recording) {
        fprintf(trace, "W %d %lu\n", fd, (unsigned long)count);
        if (stop_at_write && fd > 2) stop_recording();
    }
    return syscall(SYS_write, fd, bytes, count);
}
