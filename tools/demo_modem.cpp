// A pretend modem on a pseudo-terminal, to try sercon without hardware.
//
// Prints the path of its tty on standard output, then answers AT commands
// ended by CR the way a simple modem does: it echoes what it receives and
// answers with CR LF line ends.  It serves one program after another on
// the same tty (a closing program, or `stty -F` on it, does not end it),
// until SIGTERM or, with --seconds N, until N seconds have passed.
//
//   AT, ATZ, AT&F OK
//   ATE0, ATE1    echo off / on, OK
//   ATI           a few lines about itself, OK
//   AT+CSQ        a signal quality, OK
//   AT+SLOW       an answer in four pieces, 100 ms apart, OK
//   anything else ERROR
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

enum { COMMAND_MAX = 80, SLOW_PAUSE_MS = 100 };

struct Modem {
    int master;
    int echo;
    char command[COMMAND_MAX + 1];
    size_t length;
};

volatile sig_atomic_t stop_requested = 0;

void on_terminate(int) { stop_requested = 1; }

void pause_ms(long ms) {
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void send_text(const Modem &modem, const char *text) {
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t put = write(modem.master, text, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        text += put;
        left -= (size_t)put;
    }
}

int same_command(const char *command, const char *name) {
    return strcasecmp(command, name) == 0;
}

void answer_slowly(const Modem &modem) {
    const char *pieces[] = {"\r\nSLOW 1 of 3\r\n", "SLOW 2 of 3\r\n",
                            "SLOW 3 of 3\r\n", "OK\r\n"};
    for (size_t i = 0; i < sizeof pieces / sizeof pieces[0]; i++) {
        if (i > 0) pause_ms(SLOW_PAUSE_MS);
        send_text(modem, pieces[i]);
    }
}

void answer(Modem &modem, const char *command) {
    if (command[0] == 0) return;  // a bare CR, which a modem ignores
    if (same_command(command, "AT") || same_command(command, "ATZ") ||
        same_command(command, "AT&F")) {
        send_text(modem, "\r\nOK\r\n");
    } else if (same_command(command, "ATE0") || same_command(command, "ATE1")) {
        modem.echo = command[3] == '1';
        send_text(modem, "\r\nOK\r\n");
    } else if (same_command(command, "ATI")) {
        send_text(modem, "\r\nsercon demo modem 1.0\r\n"
                         "a pretend modem on a pseudo-terminal\r\n"
                         "\r\nOK\r\n");
    } else if (same_command(command, "AT+CSQ")) {
        send_text(modem, "\r\n+CSQ: 17,99\r\n\r\nOK\r\n");
    } else if (same_command(command, "AT+SLOW")) {
        answer_slowly(modem);
    } else {
        send_text(modem, "\r\nERROR\r\n");
    }
}

void take_byte(Modem &modem, char byte) {
    if (byte == '\n') return;  // commands end with CR alone
    if (modem.echo) {
        char echoed[2] = {byte, 0};
        send_text(modem, echoed);
    }
    if (byte != '\r') {
        if (modem.length < COMMAND_MAX) modem.command[modem.length++] = byte;
        return;
    }
    modem.command[modem.length] = 0;
    modem.length = 0;
    answer(modem, modem.command);
}

// Holds the tty side open for as long as the modem runs: Linux hangs the
// master up when the last opener of the tty side closes it, which would
// end the modem with the first program that let go of the tty.
int hold_tty_side(int master) {
    const char *path = ptsname(master);
    if (path == 0) return -1;
    return open(path, O_RDWR | O_NOCTTY);
}

int open_master(void) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    // On Linux the termios calls on the master set the tty side's modes.
    struct termios line;
    if (tcgetattr(master, &line) == 0) {
        cfmakeraw(&line);
        tcsetattr(master, TCSANOW, &line);
    }
    return master;
}

// SIGTERM stays blocked except inside ppoll(), so that it cannot slip in
// between the check of the flag and the wait.
void catch_terminate(sigset_t *while_waiting) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_terminate;
    sigaction(SIGTERM, &action, 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, while_waiting);
    sigdelset(while_waiting, SIGTERM);
}

long long now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Serves until SIGTERM or the end time; `while_waiting` is the signal
// mask that lets SIGTERM in.  Returns the exit status.
int serve(Modem &modem, long long end_ms, const sigset_t *while_waiting) {
    while (!stop_requested) {
        struct timespec wait = {0, 0};
        struct timespec *limit = 0;
        if (end_ms >= 0) {
            long long left = end_ms - now_ms();
            if (left <= 0) return 0;
            wait.tv_sec = left / 1000;
            wait.tv_nsec = (left % 1000) * 1000000L;
            limit = &wait;
        }
        struct pollfd ready = {modem.master, POLLIN, 0};
        int result = ppoll(&ready, 1, limit, while_waiting);
        if (result < 0 && errno == EINTR) continue;
        if (result < 0) return 1;
        if (result == 0) continue;
        char bytes[256];
        ssize_t got = read(modem.master, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 1;  // the tty side is held: no hang-up
        for (ssize_t i = 0; i < got; i++) take_byte(modem, bytes[i]);
    }
    return 0;
}

int usage(void) {
    fputs("usage: demo_modem [--seconds N]\n"
          "Prints the path of a new pseudo-terminal, then answers AT "
          "commands on it\nuntil SIGTERM or for N seconds.\n",
          stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    long long end_ms = -1;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            end_ms = now_ms() + atoll(argv[++i]) * 1000;
        } else {
            return usage();
        }
    }
    Modem modem;
    memset(&modem, 0, sizeof modem);
    modem.echo = 1;
    modem.master = open_master();
    if (modem.master < 0 || hold_tty_side(modem.master) < 0) {
        perror("demo_modem: cannot open a pseudo-terminal");
        return 1;
    }
    // Caught before the path is out: whoever reads it may end us at once.
    sigset_t while_waiting;
    catch_terminate(&while_waiting);
    printf("%s\n", ptsname(modem.master));
    fflush(stdout);
    return serve(modem, end_ms, &while_waiting);
}
