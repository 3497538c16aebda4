/* The device of the USB CDC-ACM guest, on the gadget's side (ttyGS0):
 *   acmdev TTY [UDC-FILE UDC]
 * answers each line that ends in a CR with "OK" CR LF, as a modem or a
 * board's shell does.  A hang-up (the gadget unbound: a board's reset)
 * ends the open, and the tty is opened again, so that the device is there
 * whenever the host comes back.  With UDC-FILE and UDC, the line "RESET"
 * is answered with "resetting" CR LF alone, and then the device resets
 * itself: it unbinds the gadget (an empty line into UDC-FILE) and binds
 * it again (UDC), as a board does when told to, in mid-answer.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static void nap_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* Raw at once: u_serial's tty echoes by default, and the host would read
 * its own line back. */
static int open_raw(const char *path) {
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    struct termios line;
    if (tcgetattr(fd, &line) == 0) {
        cfmakeraw(&line);
        tcsetattr(fd, TCSANOW, &line);
    }
    return fd;
}

static int put(int fd, const char *text) {
    size_t length = strlen(text);
    return write(fd, text, length) == (ssize_t)length;
}

static void write_file(const char *path, const char *text) {
    int fd = open(path, O_WRONLY);
    if (fd < 0) return;
    if (write(fd, text, strlen(text)) < 0) perror(path);
    close(fd);
}

static void reset(const char *udc_file, const char *udc) {
    nap_ms(100);
    write_file(udc_file, "\n");
    nap_ms(300);
    write_file(udc_file, udc);
}

/* One open's worth of lines; returns at the hang-up, non-zero where the
 * device reset itself. */
static int serve(int fd, const char *udc_file) {
    char line[256];
    size_t length = 0;
    for (;;) {
        char bytes[256];
        ssize_t got = read(fd, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 0;
        for (ssize_t i = 0; i < got; i++) {
            if (bytes[i] != '\r') {
                if (length < sizeof line - 1) line[length++] = bytes[i];
                continue;
            }
            line[length] = 0;
            length = 0;
            if (udc_file != NULL && strcmp(line, "RESET") == 0) {
                put(fd, "resetting\r\n");
                tcdrain(fd);
                return 1;
            }
            if (!put(fd, "OK\r\n")) return 0;
        }
    }
}

int main(int argc, char **argv) {
    if (argc != 2 && argc != 4) {
        fputs("usage: acmdev TTY [UDC-FILE UDC]\n", stderr);
        return 2;
    }
    const char *udc_file = argc == 4 ? argv[2] : NULL;
    for (;;) {
        int fd = open_raw(argv[1]);
        if (fd < 0) {
            nap_ms(20);
            continue;
        }
        int resetting = serve(fd, udc_file);
        close(fd);
        if (resetting) reset(udc_file, argv[3]);
    }
}
