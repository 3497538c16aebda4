// The clock and every wait of the POSIX port layer, and what ends them:
//
//   the monotonic clock in ms, and deadlines on it
//   open_may_go_on: what a signal does to an open, in every phase
//   wait_ready, wait_either, pause_for: every poll() of the layer, each
//     ended at once by port_interrupt through the wake pipe
//   the wake timer: a time limit for a call that takes none (tcdrain)
//   move_above_stdio: descriptors kept off the standard streams
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "posix_layer.h"

long long now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

Deadline deadline_after(long long ms) { return now_ms() + ms; }

int ms_left(Deadline deadline) {
    if (deadline < 0) return -1;
    long long left = deadline - now_ms();
    if (left <= 0) return 0;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : (int)left;
}

// Set by port_interrupt (from a signal handler): every wait ends, and
// whatever would wait fails with EINTR, for the rest of the run.
static volatile sig_atomic_t interrupted;

// port_interrupt writes a byte here, so that a poll() that began just
// before the flag was set wakes too.  -1 until the first set-up.
static int wake_pipe[2] = {-1, -1};

int port_interrupted(void) { return interrupted != 0; }

int interruption(void) {
    if (!interrupted) return 0;
    errno = EINTR;
    return 1;
}

int open_may_go_on(void) { return !interruption(); }

int wait_ready_unless(int fd, short events, Deadline deadline, int input) {
    for (;;) {
        if (interruption()) return -1;
        int wait = ms_left(deadline);
        if (wait == 0) return 0;
        struct pollfd ready[3] = {{fd, events, 0},
                                  {wake_pipe[0], POLLIN, 0},
                                  {input, POLLIN, 0}};
        int result = poll(ready, 3, wait);
        if (result > 0 && ready[0].revents != 0) return 1;
        if (result > 0 && ready[2].revents != 0) return 2;
        if (result < 0 && errno != EINTR) return -1;
    }
}

int wait_ready(int fd, short events, Deadline deadline) {
    return wait_ready_unless(fd, events, deadline, -1);
}

int pause_for(Millis ms) {
    return wait_ready(-1, 0, deadline_after(ms)) == 0;
}

void close_keeping_errno(int fd) {
    int kept = errno;
    close(fd);
    errno = kept;
}

int move_above_stdio(int fd) {
    if (fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD, 3);
    close_keeping_errno(fd);
    return moved;
}

// Non-blocking, closed on exec, above the standard streams: a pipe made
// while standard output is closed would otherwise take its place.
static int wake_end(int fd) {
    fd = move_above_stdio(fd);
    if (fd < 0) return -1;
    fcntl(fd, F_SETFL, O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// Without the pipe an interruption is still seen, only perhaps as late as
// the end of the wait it came during.
void open_wake_pipe(void) {
    if (wake_pipe[0] >= 0) return;
    int kept = errno;
    int ends[2];
    if (pipe(ends) == 0) {
        int read_end = wake_end(ends[0]);
        int write_end = wake_end(ends[1]);
        if (read_end >= 0 && write_end >= 0) {
            wake_pipe[1] = write_end;
            wake_pipe[0] = read_end;
        } else {
            if (read_end >= 0) close(read_end);
            if (write_end >= 0) close(write_end);
        }
    }
    errno = kept;
}

// tcdrain takes no time limit, and a USB adapter's kernel driver waits in
// it for as long as its own buffer holds bytes (for ever, while CTS stays
// off).
// A timer signal gives it one: the handler does nothing, and the call it
// cuts short fails with EINTR.  The timer repeats, so that a signal that
// came just before the call began is followed by another.
static void note_timer(int) {}

static void set_timer(Millis first, Millis then) {
    struct itimerval timer = {
        {(time_t)(then / 1000), (suseconds_t)(then % 1000) * 1000},
        {(time_t)(first / 1000), (suseconds_t)(first % 1000) * 1000}};
    setitimer(ITIMER_REAL, &timer, 0);
}

static void catch_timer(void) {
    // Once is enough: nothing else in the program takes SIGALRM.
    static int caught;
    if (caught) return;
    caught = 1;
    struct sigaction catching;
    memset(&catching, 0, sizeof catching);
    catching.sa_handler = note_timer;
    sigemptyset(&catching.sa_mask);
    sigaction(SIGALRM, &catching, 0);  // no SA_RESTART: the call must end
}

void start_wake_timer(Millis first) {
    catch_timer();
    set_timer(first, 10);
}

void stop_wake_timer(void) { set_timer(0, 0); }

int wait_either(int first, short first_events, int second, int *first_ready,
                int *second_ready) {
    if (interruption()) return 0;
    struct pollfd ready[3] = {{first, first_events, 0},
                              {second, POLLIN, 0},
                              {wake_pipe[0], POLLIN, 0}};
    // -1 with errno on failure; EINTR is not waited through, so that a
    // signal can end the run.
    if (poll(ready, 3, -1) < 0) return 0;
    if (interruption()) return 0;
    *first_ready = ready[0].revents != 0;
    *second_ready = ready[1].revents != 0;
    return 1;
}

void port_interrupt(void) {
    int kept = errno;
    interrupted = 1;
    // A full pipe has woken its reader already.
    if (wake_pipe[1] >= 0 && write(wake_pipe[1], "!", 1) < 0) {
    }
    errno = kept;
}

void port_pause(Millis ms) { pause_for(ms); }
