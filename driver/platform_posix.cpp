// The POSIX build's pieces of the driver: "device:" (or a path alone)
// besides the Windows build's keywords, --help, --version and list, the
// signals that end a run.  The terminal that a person types at has a file
// of its own, keyboard_posix.cpp.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "default_action_posix.h"
#include "platform.h"
#include "port_taking_hosted.h"
#include "output.h"
#include "port_posix.h"
#include "report.h"
#include "version.h"

const BuildMark this_build = POSIX_BUILD;

const int numbers_read_strictly = 1;

static const char banner_line[] =
    "sercon/posix " SERCON_VERSION ", line terminal for serial ports\n";

static const char usage_text[] =
    "usage: sercon {[com:n]|handle:[0[x]]n|[device:]path} [baud:n] "
    "[rx-timeout:ms] [tx-timeout:ms] [commands:0|1|2]\n"
    "       [flow:none|rtscts|xonxoff] [format:8N1] [end:text]... "
    "[fail:text]... [prompt:text]...\n"
    "       [input:lines] [output:raw] [line-end:cr|lf|crlf]\n"
    "defaults: com:1 baud:57600 rx-timeout:250 tx-timeout:2000 commands:0 "
    "flow:none format:8N1 line-end:cr\n"
    "At a terminal a console: keys go as typed, Ctrl-] ends, Ctrl-T h lists "
    "more.\n"
    "e.g.: sercon /dev/ttyUSB0 end:OK fail:ERROR       (a modem)\n"
    "      sercon /dev/ttyACM0 commands:0 prompt:\"$ \"  (a board's shell)\n";

// After the keywords' lines (print_keyword_help).
static const char help_end[] =
    "Each line read from standard input goes to the device ended by a CR,\n"
    "and what the device answers is printed on standard output.  At a\n"
    "terminal sercon is a console: each key goes to the device at once,\n"
    "Ctrl-] ends the session, Ctrl-T and a key sends a BREAK (b), lowers\n"
    "or raises DTR (d D) or RTS (r R), turns a local echo on or off (e),\n"
    "asks for a file and sends it by XMODEM or YMODEM (x y; Ctrl-C\n"
    "abandons it); Ctrl-T h lists them all.\n"
    "sercon list: the serial ports this system has, one a line.\n"
    "sercon --help (-h), sercon --version: this text, the version.\n";

// The C library's choice stands for standard output: line-buffered on a
// terminal and fully buffered otherwise, and the response reader flushes
// it.  Standard input from a terminal is read unbuffered, so that no
// typed line waits in the stream's buffer while the program watches the
// terminal itself (wait_for_line).  Standard error is unbuffered, as the C
// library gives it; said here so that no environment makes a report wait.
void set_up_streams(void) {
    if (isatty(STDIN_FILENO)) setvbuf(stdin, 0, _IONBF, 0);
    setvbuf(stderr, 0, _IONBF, 0);
}

// The signal that asked the run to end, 0 while none has.
static volatile sig_atomic_t caught_signal;

// /dev/null, put in place of standard input when a signal comes, so that
// a read of it that had not quite begun when the run was checked ends at
// once too.  -1 where it could not be opened.
static int end_of_input = -1;

// Only notes the signal, ends the input and wakes the port layer's
// waits; the run then unwinds through its normal path.
static void note_signal(int number) {
    int kept = errno;
    if (caught_signal == 0) caught_signal = number;
    if (end_of_input >= 0) dup2(end_of_input, STDIN_FILENO);
    port_interrupt();
    errno = kept;
}

static void catch_signal(int number) {
    struct sigaction found;
    // A signal the parent had ignored stays ignored: nohup's SIGHUP, a
    // SIGPIPE ignored so that a broken pipe is an error to report.
    if (sigaction(number, 0, &found) != 0 || found.sa_handler == SIG_IGN)
        return;
    struct sigaction catching;
    memset(&catching, 0, sizeof catching);
    catching.sa_handler = note_signal;
    sigemptyset(&catching.sa_mask);
    // No SA_RESTART: a read of standard input that waits must end too.  A
    // second Ctrl-C (or Ctrl-\) finds the default action again and ends the
    // run at once, should the unwinding itself hang.
    int again_ends_at_once = number == SIGINT || number == SIGQUIT;
    catching.sa_flags = again_ends_at_once ? SA_RESETHAND : 0;
    sigaction(number, &catching, 0);
}

void watch_for_interruption(void) {
    // SIGQUIT (Ctrl-\) too: its default action would leave the port with
    // our settings and a pseudo-terminal exclusive; it still ends the run
    // by SIGQUIT, core file and all, once the port is given back.
    static const int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};
    int kept = errno;
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Above the standard streams: with one of them closed, /dev/null
    // would otherwise take its place.
    if (null >= 0) {
        end_of_input = fcntl(null, F_DUPFD_CLOEXEC, 3);
        close(null);
    }
    errno = kept;
    for (int number : ending) catch_signal(number);
}

void end_if_interrupted(void) {
    int number = caught_signal;
    if (number != 0) raise_with_default_action(number);
}

void print_banner(void) {
    fputs(banner_line, stderr);
    fputs("Bug reports and questions: " SERCON_CONTACT "\n", stderr);
}

void print_usage(void) { fputs(usage_text, stderr); }

// Where an unknown argument is the name of a tty without its directory
// ("ttyUSB0"), its path, for a hint; 0 otherwise.  A tty the system has
// is one under /sys/class/tty (Linux), so nothing is opened to tell; a
// name in the form of one (tty and letters and digits) gets the hint too,
// since the adapter may simply not be plugged in.
enum { TTY_PATH_SIZE = 64 };

static int looks_like_tty_name(const char *name) {
    if (strncmp(name, "tty", 3) != 0 || name[3] == 0) return 0;
    for (const char *c = name + 3; *c; c++) {
        int alphanumeric = (*c >= '0' && *c <= '9') ||
                           (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        if (!alphanumeric) return 0;
    }
    return 1;
}

static const char *path_of_tty_named(const char *name, char *path,
                                     size_t size) {
    if (name[0] == 0 || strchr(name, '/') != 0 || name[0] == '.') return 0;
    char listed[TTY_PATH_SIZE];
    if (snprintf(listed, sizeof listed, "/sys/class/tty/%s", name) >= (int)sizeof listed ||
        snprintf(path, size, "/dev/%s", name) >= (int)size)
        return 0;
    if (looks_like_tty_name(name)) return path;
    struct stat device;
    if (access(listed, F_OK) != 0 || stat(path, &device) != 0 ||
        !S_ISCHR(device.st_mode))
        return 0;
    return path;
}

static int is_rate(const char *text) {
    size_t length = strlen(text);
    if (length == 0 || length > 10) return 0;
    return strspn(text, "0123456789") == length;
}

// The rate meant where another tool's habit names one: a bare "115200",
// "-b 115200", "-b115200", "--baud=115200" or "--baud 115200"; 0 where
// the argument means none.
static const char *rate_meant(const char *argument, const char *next) {
    static const char *const options[] = {"--baud=", "--baud", "-b"};
    if (is_rate(argument)) return argument;
    for (const char *option : options) {
        size_t length = strlen(option);
        if (strncmp(argument, option, length) != 0) continue;
        const char *rest = argument + length;
        if (rest[0] == 0 && option[length - 1] != '=')
            return next != 0 && is_rate(next) ? next : 0;
        return is_rate(rest) ? rest : 0;
    }
    return 0;
}

// What an unknown keyword may have meant, into `hint`; 0 for nothing.
static const char *hint_for_unknown(const PortSettings *settings, char *hint,
                                    size_t size) {
    const char *argument = settings->refused_argument;
    const char *rate = rate_meant(argument, settings->argument_after_refused);
    if (rate != 0) {
        snprintf(hint, size, "baud:%s?", rate);
        return hint;
    }
    char path[TTY_PATH_SIZE];
    if (path_of_tty_named(argument, path, sizeof path) == 0) return 0;
    snprintf(hint, size, "the port %s?", path);
    return hint;
}

void report_refusal(const PortSettings *settings) {
    if (settings->refused_argument == 0) return;
    char hint[TTY_PATH_SIZE + 16];
    const char *meant = 0;
    if (strcmp(settings->refusal, UNKNOWN_KEYWORD) == 0)
        meant = hint_for_unknown(settings, hint, sizeof hint);
    report_argument_error(settings->refused_argument, settings->refusal,
                          meant);
}

static int print_text(const char *text) {
    return print_output(text, strlen(text), 0);
}

// The exit status of an answer on standard output.
static int answered(const char *text, const char *more) {
    int printed = print_text(text) && print_output(more, strlen(more), 1);
    return printed ? 0 : 1;
}

static int answered_help(void) {
    int printed = print_text(usage_text) && print_keyword_help(print_text) &&
                  print_output(help_end, strlen(help_end), 1);
    return printed ? 0 : 1;
}

int answer_alone(const char *argument, int *status) {
    if (is_word(argument, "--help") || is_word(argument, "-h")) {
        *status = answered_help();
    } else if (is_word(argument, "--version")) {
        *status = answered(banner_line, "");
    } else if (is_word(argument, "list")) {
        *status = list_ports();
    } else {
        return 0;
    }
    return 1;
}

// COMn says which tty it is, so that nobody wonders what "COM1" means here.
static PortHandle open_numbered(PortSettings *settings) {
    static char path[PORT_PATH_SIZE];
    port_number_path(settings->port_number, path);
    fprintf(stderr, "Opening COM%d (%s) and locking to the %ld bps...\n",
            (int)settings->port_number, path, (long)settings->baud_rate);
    return open_com_port(settings);
}

// Descriptor 0 is the script on standard input, never a port.  To the
// shared code a handle of 0 is none, and "handle:0" would open COM1 in
// its place, a port nobody named, and leave it set up at the end.
static PortHandle refuse_standard_input(void) {
    errno = EBADF;
    report_port_error("Error setting up");
    return 0;
}

int port_is_back(void) { return port_came_back(); }

// The port that a script's reads watch for a hang-up (line_source).
static PortHandle watched_port;

// A read of the script that the stream's buffer needs: it waits for the
// input while the port is watched, then reads it as stdio would.
static ssize_t read_watching_port(void *, char *buffer, size_t size) {
    if (!port_wait_for_input(watched_port, STDIN_FILENO)) return -1;
    return read(STDIN_FILENO, buffer, size);  // read(2)'s answer is the stream's
}

// A board that resets while a script's input pauses must be let go at
// once, or it comes back under another name (ttyACM1): the script's
// stream reads through read_watching_port.  A terminal's lines are
// watched with the port already (keyboard_posix.cpp).  Where the stream
// cannot be made, the input is read as it is.
static int watches_port(const PortSettings *settings, FILE *input) {
    return settings->wait_ms != 0 && settings->device_path != 0 &&
           input == stdin && !isatty(fileno(input));
}

FILE *line_source(const PortSettings *settings, PortHandle port,
                  FILE *input) {
    if (!watches_port(settings, input)) return input;
    cookie_io_functions_t reads = {read_watching_port, 0, 0, 0};
    watched_port = port;
    FILE *watched = fopencookie(0, "r", reads);
    return watched != 0 ? watched : input;
}

static void report_port_news(const char *path, PortNews news) {
    if (news == PORT_GONE)
        fprintf(stderr, "Port %s gone; waiting for it%s", path,
                report_line_end());
    else
        fprintf(stderr, "Port %s back%s", path, report_line_end());
}

// A port that opened without something it was to do still serves: the
// user hears of it in one line.
static PortHandle told_what_is_missing(PortHandle port) {
    char text[160];
    if (port != 0 && port_open_notice(text, sizeof text))
        fprintf(stderr, "Note: %s\n", text);
    return port;
}

static PortHandle open_the_port(PortSettings *settings) {
    if (settings->device_path != 0)
        return told_what_is_missing(open_by_name(settings));
    if (!settings->close_at_end && settings->port_handle == 0)
        return refuse_standard_input();
    if (settings->port_handle != 0) return take_hosted_port(settings);
    return open_numbered(settings);
}

PortHandle take_port(PortSettings *settings) {
    name_port_in_reports(settings->device_path ? settings->device_path : "com");
    if (settings->wait_ms != 0)
        port_wait_for_return(settings->wait_ms, report_port_news);
    if (settings->hupcl_given) port_hang_up_at_close(settings->hupcl);
    return open_the_port(settings);
}
