// The bound of a script's line, for scripts/bench.sh: the least that any
// program does for one line of a modem script.  It writes "AT" and a CR to
// the tty, reads until "OK" CR LF has come and copies what it read to
// standard output, LINES times; nothing else (no line-end work, no drain,
// no time-outs).  The bench plays the same device for it as for sercon,
// so the time a line takes here is the device's delay plus one round trip
// through the pty, which no program can beat.
//
//   pty_round_trip TTY LINES
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

static const char answer[] = "OK\r\n";
enum { ANSWER_LENGTH = sizeof answer - 1 };

// How much of the answer has come after `c`, given `matched` before it.
static int match_answer(int matched, char c) {
    if (c == answer[matched]) return matched + 1;
    return c == answer[0] ? 1 : 0;
}

static int copy_out(const char *bytes, ssize_t count) {
    return write(STDOUT_FILENO, bytes, (size_t)count) == count;
}

// One line: non-zero once its answer has come.
static int exchange_line(int fd) {
    if (write(fd, "AT\r", 3) != 3) return 0;
    int matched = 0;
    while (matched < ANSWER_LENGTH) {
        char bytes[256];
        ssize_t got = read(fd, bytes, sizeof bytes);  // -1 on failure
        if (got <= 0 || !copy_out(bytes, got)) return 0;
        for (ssize_t i = 0; i < got && matched < ANSWER_LENGTH; i++)
            matched = match_answer(matched, bytes[i]);
    }
    return 1;
}

static int open_raw(const char *path) {
    int fd = open(path, O_RDWR | O_NOCTTY);  // -1 on failure
    struct termios line;
    if (fd < 0 || tcgetattr(fd, &line) != 0) return -1;
    cfmakeraw(&line);
    if (tcsetattr(fd, TCSANOW, &line) != 0) return -1;
    return fd;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fputs("usage: pty_round_trip TTY LINES\n", stderr);
        return 2;
    }
    int fd = open_raw(argv[1]);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    for (long line = atol(argv[2]); line > 0; line--)
        if (!exchange_line(fd)) return 1;
    return 0;
}
