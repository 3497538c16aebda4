/* The guest's side of the real-UART rig, one static program:
 *   uartctl mark N        writes N to the scratch register of COM2, so that
 *                         the host can cut QEMU's register trace into cases
 *   uartctl exit N        ends the guest through isa-debug-exit
 *   uartctl timed FILE CMD ARGS...
 *                         runs CMD, writes its run time in ms to FILE and
 *                         ends with CMD's status
 *   uartctl lines DEVICE  prints the modem lines the guest's driver sees
 *   uartctl as UID CMD ARGS...
 *                         runs CMD as that unprivileged user and group
 *   uartctl hold DEVICE MS FILE
 *                         holds DEVICE open for MS ms, locked (flock) as
 *                         serial programs lock a port where it can be,
 *                         as a program that probes a new port does; FILE
 *                         is there while it holds it
 *   uartctl typed CMD ARGS...
 *                         runs CMD at a terminal of its own (a new
 *                         pseudo-terminal on its standard input), types
 *                         what comes on uartctl's standard input into it,
 *                         then a Ctrl-D, and ends with CMD's status
 */
#define _XOPEN_SOURCE 600
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* The 8250 at 0x2f8 is COM2; its scratch register is the one register the
 * driver never touches after probing. */
enum { COM2_SCRATCH = 0x2ff, DEBUG_EXIT = 0xf4 };

static int fail(const char *what) {
    fprintf(stderr, "uartctl: %s: %s\n", what, strerror(errno));
    return 125;
}

static int out_byte(unsigned port, unsigned value) {
    if (ioperm(port, 1, 1) != 0) return fail("ioperm");
    outb((unsigned char)value, port);
    return 0;
}

/* The console shares the trace with COM2: its bytes must be out before a
 * mark, so that none of them lands inside a case. */
static int mark(unsigned value) {
    tcdrain(1);
    return out_byte(COM2_SCRATCH, value);
}

static long long now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static int timed(const char *file, char **command) {
    long long start = now_ms();
    pid_t child = fork();
    if (child < 0) return fail("fork");
    if (child == 0) {
        execvp(command[0], command);
        _exit(fail(command[0]));
    }
    int status;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return fail("waitpid");
    FILE *out = fopen(file, "w");
    if (out == NULL) return fail(file);
    fprintf(out, "%lld\n", now_ms() - start);
    fclose(out);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

static int lines(const char *device) {
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(device);
    int bits;
    if (ioctl(fd, TIOCMGET, &bits) != 0) return fail("TIOCMGET");
    static const struct { int bit; const char *name; } names[] = {
        {TIOCM_DTR, "DTR"}, {TIOCM_RTS, "RTS"}, {TIOCM_CTS, "CTS"},
        {TIOCM_DSR, "DSR"}, {TIOCM_CAR, "CD"},  {TIOCM_RNG, "RI"}};
    for (unsigned i = 0; i < sizeof names / sizeof names[0]; i++)
        if (bits & names[i].bit) printf("%s ", names[i].name);
    printf("\n");
    return 0;
}

static int hold(const char *device, long ms, const char *file) {
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(device);
    flock(fd, LOCK_EX | LOCK_NB);
    int made = open(file, O_WRONLY | O_CREAT, 0644);
    if (made < 0) return fail(file);
    close(made);
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
    close(fd);
    unlink(file);
    return 0;
}

static int typed(char **command) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return fail("posix_openpt");
    pid_t child = fork();
    if (child < 0) return fail("fork");
    if (child == 0) {
        setsid();
        int terminal = open(ptsname(master), O_RDWR);
        if (terminal < 0) _exit(fail("ptsname"));
        dup2(terminal, 0);
        close(terminal);
        close(master);
        execvp(command[0], command);
        _exit(fail(command[0]));
    }
    char bytes[256];
    ssize_t got;
    while ((got = read(0, bytes, sizeof bytes)) > 0)
        if (write(master, bytes, (size_t)got) != got) break;
    if (write(master, "\x04", 1) != 1) perror("typed");
    int status;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return fail("waitpid");
    close(master);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

static int run_as(unsigned id, char **command) {
    gid_t group = id;
    if (setgroups(1, &group) != 0) return fail("setgroups");
    if (setgid(id) != 0) return fail("setgid");
    if (setuid(id) != 0) return fail("setuid");
    execvp(command[0], command);
    return fail(command[0]);
}

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "mark") == 0)
        return mark((unsigned)strtoul(argv[2], NULL, 0));
    if (argc >= 3 && strcmp(argv[1], "exit") == 0) {
        tcdrain(1);
        return out_byte(DEBUG_EXIT, (unsigned)strtoul(argv[2], NULL, 0));
    }
    if (argc >= 4 && strcmp(argv[1], "timed") == 0)
        return timed(argv[2], argv + 3);
    if (argc >= 3 && strcmp(argv[1], "lines") == 0) return lines(argv[2]);
    if (argc >= 4 && strcmp(argv[1], "as") == 0)
        return run_as((unsigned)strtoul(argv[2], NULL, 0), argv + 3);
    if (argc >= 3 && strcmp(argv[1], "typed") == 0) return typed(argv + 2);
    if (argc >= 5 && strcmp(argv[1], "hold") == 0)
        return hold(argv[2], strtol(argv[3], NULL, 0), argv[4]);
    fprintf(stderr, "usage: uartctl mark N | exit N | timed FILE CMD... | "
                    "lines DEVICE | as UID CMD... | hold DEVICE MS FILE | "
                    "typed CMD...\n");
    return 2;
}
