// The bound of a script's line, for scripts/bench.sh: the least that any
// program does for one line of a modem script.  It writes "AT" and a CR to
// the tty, reads until "OK" CR LF has come and copies what it read to
// standard output, LINES times; nothing else (no line-end work, no drain,
// no time-outs).  The bench plays the same device for it as for sercon,
// so the time a line takes here is the device's delay plus one round trip
// through the pty, which no program can beat.  Given a TCP port of
// 127.0.0.1 instead (a serial port server's), it does the same over a
// bare connection, with no protocol of its own: the bound of a line over
// the network.
//
//   pty_round_trip TTY|tcp:PORT LINES
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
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

// Each line sent at once, as a serial tool's client does.
static int connect_local(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);  // -1 on failure
    if (fd < 0) return -1;
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd, (struct sockaddr *)&address, sizeof address) != 0)
        return -1;  // 0 on success
    return fd;
}

static int open_target(const char *name) {
    if (strncmp(name, "tcp:", 4) == 0) return connect_local(atoi(name + 4));
    return open_raw(name);
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fputs("usage: pty_round_trip TTY|tcp:PORT LINES\n", stderr);
        return 2;
    }
    int fd = open_target(argv[1]);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    for (long line = atol(argv[2]); line > 0; line--)
        if (!exchange_line(fd)) return 1;
    return 0;
}
