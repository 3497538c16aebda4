// The console of the POSIX build: a person at a terminal on standard
// input talks to the device as to a terminal of its own.  Its parts:
//
//   the terminal     raw for the session (no echo, no line editing, no
//                    signals from keys), given back exactly as it was at
//                    every way out; a stop (SIGTSTP) gives it back for the
//                    while, SIGCONT takes it again
//   the keys         each key's bytes go to the device at once, Enter as
//                    the line end; Ctrl-] ends the session, Ctrl-T begins
//                    one of the console's commands (console_commands)
//   the uploads      Ctrl-T x or y asks for a file's name and sends it by
//                    XMODEM or YMODEM (upload.h), its progress on the
//                    error stream; Ctrl-C abandons it, Ctrl-] too and
//                    ends the session
//   the device       its bytes shown as they come: unchanged on a
//                    terminal, with their line ends turned into LF
//                    elsewhere (a log, a pipe), as a script's answers are
//
// "input:lines" reads a terminal's lines instead, as a script's are read
// (keyboard_posix.cpp).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "default_action_posix.h"
#include "output.h"
#include "platform.h"
#include "port_posix.h"
#include "receive_response.h"
#include "report.h"
#include "upload.h"

enum {
    CTRL_C = 0x03,            // gives up a file name, abandons an upload
    BACKSPACE = 0x08,
    ESCAPE = 0x1B,            // gives up a file name
    DELETE = 0x7F,            // what most terminals send for backspace
    CTRL_T = 0x14,            // the prefix of the console's commands
    CTRL_RIGHT_BRACKET = 0x1D,  // ends the session, as in telnet
    ENTER = '\r',             // what a raw terminal gives for Enter
    KEYS_READ_MAX = 256,
    FILE_NAME_MAX = 256
};

// ---- The terminal ----

// The terminal as the user had it, and the descriptor it is set through:
// a copy of standard input's, since a signal puts /dev/null in place of
// standard input to end its reads.
static struct termios terminal_as_found;
static int terminal_fd = -1;
// Non-zero while the terminal is raw; the signal handlers read it.
static volatile sig_atomic_t terminal_raw;
// The device's bytes go to this same terminal: its output is left
// unprocessed too, so that they reach it unchanged.
static int output_unprocessed;

// A terminal that is not the session's own (no job control on it) has
// no foreground to leave.
static int in_foreground(void) {
    pid_t group = tcgetpgrp(terminal_fd);
    return group < 0 || group == getpgrp();
}

// Raw input: every key as a byte, at once, not echoed, no key a signal
// (Ctrl-C, Ctrl-Z and Ctrl-\ are the device's), no XON/XOFF.  Where the
// device's bytes go to the terminal, no output processing either (an LF
// is not made CR LF).  The line settings (speed, parity) stay.
static void make_raw(struct termios *raw) {
    raw->c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR |
                                IGNCR | ICRNL | IXON | IXOFF);
    raw->c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    if (output_unprocessed) raw->c_oflag &= ~(tcflag_t)OPOST;
    raw->c_cc[VMIN] = 1;
    raw->c_cc[VTIME] = 0;
}

// Safe in a signal handler.
static void take_terminal(void) {
    if (terminal_raw || !in_foreground()) return;
    if (tcgetattr(terminal_fd, &terminal_as_found) != 0) return;
    struct termios raw = terminal_as_found;
    make_raw(&raw);
    if (tcsetattr(terminal_fd, TCSADRAIN, &raw) == 0) terminal_raw = 1;
}

// Safe in a signal handler.
static void give_terminal_back(void) {
    if (!terminal_raw) return;
    tcsetattr(terminal_fd, TCSADRAIN, &terminal_as_found);
    terminal_raw = 0;
}

// A stop from outside (SIGTSTP: kill, or a shell's job control) gives
// the terminal back first, then stops as the default action would.
static void stop_with_terminal_given_back(int) {
    int kept = errno;
    give_terminal_back();
    raise_with_default_action(SIGTSTP);
    // Continued (SIGCONT has taken the terminal again), or never stopped:
    // the system drops the stop of a group that no shell watches, and the
    // session goes on.  The next stop is caught again.
    take_terminal();
    signal(SIGTSTP, stop_with_terminal_given_back);
    errno = kept;
}

// Continued in the foreground, the terminal is taken again, as the shell
// or the user left it meanwhile; in the background it is not (the shell
// has it), until a later SIGCONT brings the session to the front.
static void retake_terminal(int) {
    int kept = errno;
    take_terminal();
    errno = kept;
}

static void catch_stops(void) {
    struct sigaction catching;
    memset(&catching, 0, sizeof catching);
    sigemptyset(&catching.sa_mask);
    catching.sa_flags = SA_RESTART;
    catching.sa_handler = stop_with_terminal_given_back;
    sigaction(SIGTSTP, &catching, 0);
    catching.sa_handler = retake_terminal;
    sigaction(SIGCONT, &catching, 0);
}

static void leave_stops_alone(void) {
    signal(SIGTSTP, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
}

static int same_terminal(int one, int other) {
    struct stat first, second;
    return isatty(one) && isatty(other) && fstat(one, &first) == 0 &&
           fstat(other, &second) == 0 && first.st_rdev == second.st_rdev;
}

// Where the reports go to a terminal without output processing, they end
// their lines in CR LF themselves.
static void end_reports_for_the_terminal(void) {
    struct termios error_stream;
    int unprocessed = isatty(STDERR_FILENO) &&
                      tcgetattr(STDERR_FILENO, &error_stream) == 0 &&
                      !(error_stream.c_oflag & OPOST);
    set_report_line_end(unprocessed ? "\r\n" : "\n");
}

static int open_terminal(int input) {
    terminal_fd = fcntl(input, F_DUPFD_CLOEXEC, 3);
    if (terminal_fd < 0) return 0;
    output_unprocessed = same_terminal(input, STDOUT_FILENO);
    catch_stops();
    take_terminal();
    end_reports_for_the_terminal();
    return 1;
}

static void close_terminal(void) {
    leave_stops_alone();
    give_terminal_back();
    set_report_line_end("\n");
    close(terminal_fd);
    terminal_fd = -1;
}

// ---- The session ----

struct Console {
    PortHandle port;
    int input;              // the terminal's keys
    Millis answer_wait_ms;  // an upload's wait for each answer
    // The keys read with a command's key and typed after it, which the
    // command may take (a file's name typed ahead); it leaves the rest.
    const char *typed_ahead;
    size_t typed_ahead_count;
    const char *line_end;   // what Enter sends
    int local_echo;         // typed bytes shown, for a device that echoes none
    int prefix_typed;       // Ctrl-T came: the next key is a command
    int ended;              // Ctrl-] came
    int status;
    ResponseReader reader;  // the device's bytes on their way out
};

static void say(const char *text) {
    fputs(text, stderr);
    fputs(report_line_end(), stderr);
}

// Bytes for the device; a failed send is reported, and ends the session
// unless the port went away and is back (wait:), where those keys are
// lost.
static int send_keys(Console *console, const char *keys, size_t count) {
    if (port_write_bytes(console->port, keys, count)) return 1;
    if (port_interrupted()) return 0;
    report_port_error("Error sending to");
    console->status = 1;
    return port_is_back();
}

// What was sent, shown where the device's text goes, where the local echo
// is on; Enter as a line end.
static int echo_keys(Console *console, const char *keys, size_t count) {
    if (!console->local_echo) return 1;
    int at_terminal = output_unprocessed;
    for (size_t i = 0; i < count; i++) {
        int enter = keys[i] == ENTER;
        const char *shown = enter ? (at_terminal ? "\r\n" : "\n") : keys + i;
        if (!print_output(shown, enter ? strlen(shown) : 1, 0)) return 0;
    }
    return print_output("", 0, 1);
}

static int send_and_echo(Console *console, const char *keys, size_t count) {
    return send_keys(console, keys, count) && echo_keys(console, keys, count);
}

// A line change the device is to see; its failure is reported and the
// session goes on.
static int changed(Console *console, int done, const char *news) {
    if (done) {
        say(news);
        return 1;
    }
    if (port_interrupted()) return 0;
    report_port_error("Error sending to");
    console->status = 1;
    return 1;
}

static int send_break(Console *c) {
    return changed(c, port_send_break(c->port), "BREAK sent");
}
static int lower_dtr(Console *c) {
    return changed(c, port_set_dtr(c->port, 0), "DTR low");
}
static int raise_dtr(Console *c) {
    return changed(c, port_set_dtr(c->port, 1), "DTR high");
}
static int lower_rts(Console *c) {
    return changed(c, port_set_rts(c->port, 0), "RTS low");
}
static int raise_rts(Console *c) {
    return changed(c, port_set_rts(c->port, 1), "RTS high");
}

static int switch_echo(Console *c) {
    c->local_echo = !c->local_echo;
    say(c->local_echo ? "Local echo on" : "Local echo off");
    return 1;
}

static int send_prefix(Console *c) {
    static const char key = CTRL_T;
    return send_and_echo(c, &key, 1);
}

static int send_end_key(Console *c) {
    static const char key = CTRL_RIGHT_BRACKET;
    return send_and_echo(c, &key, 1);
}

// ---- Uploads ----

// The next key for a command: one typed ahead, else one read; zero at the
// end of the input or a failed read (the session's next read finds it).
static int next_key(Console *console, char *key) {
    if (console->typed_ahead_count > 0) {
        *key = *console->typed_ahead++;
        console->typed_ahead_count--;
        return 1;
    }
    for (;;) {
        ssize_t got = read(console->input, key, 1);
        if (got == 1) return 1;
        if (got < 0 && errno == EINTR && !port_interrupted()) continue;
        return 0;
    }
}

// Reads a file's name after `prompt`, shown and edited on the error
// stream: Backspace takes back a character, Enter ends the name, Ctrl-C
// or Esc gives up.  Zero where no name was given.
static int ask_file_name(Console *console, const char *prompt, char *name,
                         size_t size) {
    // The prompt begins a line of its own, also after the device's text.
    if (output_unprocessed && console->reader.missing_line_end)
        fputs(report_line_end(), stderr);
    fputs(prompt, stderr);
    size_t length = 0;
    int entered = 0;  // a name cut short by the input's end is none
    char key = 0;
    while (next_key(console, &key)) {
        entered = key == ENTER || key == '\n';
        if (entered) break;
        if (key == CTRL_C || key == ESCAPE) break;
        if (key == BACKSPACE || key == DELETE) {
            if (length > 0) {
                length--;
                fputs("\b \b", stderr);
            }
        } else if ((unsigned char)key >= 0x20 && length + 1 < size) {
            name[length++] = key;
            fputc(key, stderr);
        }
        fflush(stderr);
    }
    fputs(report_line_end(), stderr);
    if (!entered) length = 0;
    name[length] = 0;
    if (length == 0) say("No file sent");
    return length > 0;
}

// What the user sees of an upload under way: its progress, one line
// written over, and the key that abandoned it.
struct UploadView {
    Console *console;
    struct timespec start;
    int timing;    // the clock has started
    size_t shown;  // the length of the progress line
    char abandoned_by;
};

static uint32_t elapsed_ms(const struct timespec *start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ms = (long long)(now.tv_sec - start->tv_sec) * 1000 +
                   (now.tv_nsec - start->tv_nsec) / 1000000;
    return ms > 0 ? (uint32_t)ms : 0;
}

static void show_progress(void *context, uint32_t sent, uint32_t total) {
    UploadView *view = (UploadView *)context;
    // The clock starts at the first block taken: the receiver's own wait
    // to start (a boot loader asks every few seconds) is no part of the
    // rate.
    if (!view->timing) {
        clock_gettime(CLOCK_MONOTONIC, &view->start);
        view->timing = 1;
    }
    char room[64];
    describe_progress(room, sizeof room, sent, total, elapsed_ms(&view->start));
    size_t length = strlen(room);
    // Spaces over what a longer line before left.
    fprintf(stderr, "\r%s%*s", room,
            (int)(view->shown > length ? view->shown - length : 0), "");
    fflush(stderr);
    view->shown = length;
}

// The progress line ends before a report or the device's text.
static void end_progress(void *context) {
    UploadView *view = (UploadView *)context;
    if (view->shown > 0) fputs(report_line_end(), stderr);
    view->shown = 0;
}

// Keys typed during the upload are read without a wait and dropped, all
// but the two that abandon it.
static int upload_abandoned(void *context) {
    UploadView *view = (UploadView *)context;
    int input = view->console->input;
    struct pollfd keys = {input, POLLIN, 0};
    while (view->abandoned_by == 0 && poll(&keys, 1, 0) > 0) {
        char typed[KEYS_READ_MAX];
        ssize_t got = read(input, typed, sizeof typed);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; i++)
            if (typed[i] == CTRL_C || typed[i] == CTRL_RIGHT_BRACKET)
                view->abandoned_by = typed[i];
    }
    return view->abandoned_by != 0;
}

// Asks for a file and sends it; the device's text around the transfer is
// shown as ever.  A failed upload is reported and the session goes on,
// with status 1 at its end; Ctrl-] during the upload ends the session.
static int upload(Console *console, UploadProtocol protocol,
                  const char *prompt) {
    char name[FILE_NAME_MAX];
    if (!ask_file_name(console, prompt, name, sizeof name))
        return !port_interrupted();
    UploadRequest request;
    memset(&request, 0, sizeof request);
    request.file_name = name;
    request.protocol = protocol;
    request.answer_wait_ms = console->answer_wait_ms;
    UploadView view;
    memset(&view, 0, sizeof view);
    view.console = console;
    UploadWatch watch = {show_progress, upload_abandoned, &view,
                         end_progress};
    int done = upload_file(console->port, &console->reader, 0, &request,
                           &watch);
    if (done) say("Upload done");
    if (!done) console->status = 1;
    if (!port_read_promptly(console->port, DEFAULT_RX_TIMEOUT_MS)) {
        report_port_error("Error setting up");
        console->status = 1;
        return 0;
    }
    if (view.abandoned_by == CTRL_RIGHT_BRACKET) {
        console->ended = 1;
        return 0;
    }
    return !port_interrupted();
}

static int upload_by_xmodem(Console *c) {
    return upload(c, UPLOAD_XMODEM, "File to send by XMODEM: ");
}
static int upload_by_ymodem(Console *c) {
    return upload(c, UPLOAD_YMODEM, "File to send by YMODEM: ");
}

static int show_commands(Console *c);

// The console's commands: the key after Ctrl-T, what it does, and who
// does it.  A new command is one more row.
struct ConsoleCommand {
    char key;
    const char *what;
    int (*act)(Console *console);  // zero where the session is to end
};

static const ConsoleCommand console_commands[] = {
    {'b', "send a BREAK", send_break},
    {'d', "lower DTR", lower_dtr},
    {'D', "raise DTR", raise_dtr},
    {'r', "lower RTS", lower_rts},
    {'R', "raise RTS", raise_rts},
    {'e', "local echo on or off", switch_echo},
    {'x', "send a file by XMODEM (Ctrl-C abandons it)", upload_by_xmodem},
    {'y', "send a file by YMODEM (Ctrl-C abandons it)", upload_by_ymodem},
    {CTRL_T, "send Ctrl-T", send_prefix},
    {CTRL_RIGHT_BRACKET, "send Ctrl-]", send_end_key},
    {'h', "this list", show_commands},
    {'?', "this list", show_commands},
};

static void name_key(char key, char (&name)[8]) {
    if ((unsigned char)key < 0x20)
        snprintf(name, sizeof name, "Ctrl-%c", key + 0x40);
    else
        snprintf(name, sizeof name, "%c", key);
}

static int show_commands(Console *) {
    say("Ctrl-] ends the session; Ctrl-T and then:");
    char line[80];
    for (const ConsoleCommand &command : console_commands) {
        char key[8];
        name_key(command.key, key);
        snprintf(line, sizeof line, "  %-7s %s", key, command.what);
        say(line);
    }
    return 1;
}

static int run_command(Console *console, char key) {
    for (const ConsoleCommand &command : console_commands)
        if (command.key == key) return command.act(console);
    return show_commands(console);
}

// Sends the keys that `keys` holds, Enter as the line end, acting on the
// console's own keys on the way.
static int take_keys(Console *console, const char *keys, size_t count) {
    size_t plain = 0;  // keys[plain..i) wait to be sent as they are
    for (size_t i = 0; i < count; i++) {
        char key = keys[i];
        int own = console->prefix_typed || key == CTRL_T ||
                  key == CTRL_RIGHT_BRACKET || key == ENTER;
        if (!own) continue;
        if (!send_and_echo(console, keys + plain, i - plain)) return 0;
        plain = i + 1;
        if (console->prefix_typed) {
            console->prefix_typed = 0;
            console->typed_ahead = keys + plain;
            console->typed_ahead_count = count - plain;
            int going_on = run_command(console, key);
            // What the command took of the keys after it is its own.
            plain = count - console->typed_ahead_count;
            i = plain - 1;
            console->typed_ahead_count = 0;
            if (!going_on) return 0;
        } else if (key == CTRL_T) {
            console->prefix_typed = 1;
        } else if (key == CTRL_RIGHT_BRACKET) {
            console->ended = 1;
            return 0;
        } else {
            if (!send_keys(console, console->line_end,
                           strlen(console->line_end)) ||
                !echo_keys(console, &key, 1))
                return 0;
        }
    }
    return send_and_echo(console, keys + plain, count - plain);
}

// Reads what was typed; zero at the end of the session: the end of the
// input (a signal puts /dev/null in its place), or a failed read
// (reported).
static int read_keys(Console *console, int input) {
    char keys[KEYS_READ_MAX];
    ssize_t got = read(input, keys, sizeof keys);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return 1;
    if (got < 0 && !port_interrupted()) {
        report_stream_error("Error reading input");
        console->status = 1;
    }
    if (got <= 0) return 0;
    return take_keys(console, keys, (size_t)got);
}

// Shows what the device sent; zero where the session ends (the read
// failed, reported; standard output failed).
static int show_device(Console *console) {
    ResponseReader *reader = &console->reader;
    uint32_t count = RECEIVE_BUFFER_SIZE - 1;
    PortRead read = port_read_chunk(console->port, reader->buffer, &count);
    if (read == PORT_READ_FAILED) {
        if (!port_interrupted()) {
            report_port_error("Error reading from");
            console->status = 1;
        }
        return 0;
    }
    if (count == 0) return 1;
    if (response_feed(reader, reader->buffer, count) != RESPONSE_OUTPUT_FAILED)
        return 1;
    console->status = 1;
    return 0;
}

static void talk(Console *console, int input) {
    while (!port_interrupted()) {
        int port_ready = 0;
        int keys_ready = 0;
        if (!port_wait_beside(console->port, input, &port_ready,
                              &keys_ready)) {
            // A stop and its continuation wake the wait too.
            if (errno == EINTR) continue;
            report_port_error("Error reading from");
            console->status = 1;
            return;
        }
        if (port_ready && !show_device(console)) return;
        if (keys_ready && !read_keys(console, input)) return;
    }
}

static void announce_console(void) {
    say("Ctrl-] ends the session; Ctrl-T h lists the console's commands");
}

static void start_console(Console *console, PortHandle port, int input,
                          const PortSettings *settings) {
    memset(console, 0, sizeof *console);
    console->port = port;
    console->input = input;
    console->answer_wait_ms = upload_answer_wait(settings);
    console->line_end = settings->line_end;
    response_init(&console->reader);
    console->reader.raw = settings->raw_output || output_unprocessed;
    response_start(&console->reader, 0);
}

int run_console(PortHandle port, const PortSettings *settings, FILE *input,
                int *status) {
    int fd = fileno(input);
    if (settings->input_lines || !isatty(fd)) return 0;
    if (!open_terminal(fd)) return 0;
    Console console;
    start_console(&console, port, fd, settings);
    announce_console();
    *status = 1;
    // A read hands over at once what has come: a person is watching.  It
    // begins only once the port has something, so its wait for a first
    // byte is only a bound.
    if (port_read_promptly(port, DEFAULT_RX_TIMEOUT_MS)) {
        talk(&console, fd);
        // The shell's prompt that follows starts on a line of its own.
        if (output_unprocessed && console.reader.missing_line_end)
            fputs("\r\n", stderr);
        if (!response_finish(&console.reader)) console.status = 1;
        *status = console.status;
    } else {
        report_port_error("Error setting up");
    }
    close_terminal();
    return 1;
}
