// The keyboard of the POSIX build read a line at a time ("input:lines"):
// a person typing lines at a terminal on standard input, while the device
// may talk at any time.  What the
// device sends between typed lines is shown as it comes; a typed line
// goes out once what came before it is shown, and the port's reads end
// early (port_end_reads_on) so that a device that never stops talking
// cannot hold it back.
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "platform.h"
#include "port_posix.h"
#include "receive_response.h"

// Shows one burst of what the device sent unasked.  Zero where the run
// ends: standard output failed, or the read did (reported), as when the
// device hung up (an adapter pulled): the user would otherwise learn it
// only from the next line typed, which could not go out.
static int show_unasked(PortHandle port, ResponseReader *reader, int *status) {
    if (receive_response(port, reader, 0, 0) == RESPONSE_COMPLETE) return 1;
    *status = 1;
    return 0;
}

static int watch_until_line(PortHandle port, int fd, ResponseReader *reader,
                            int *status) {
    for (;;) {
        // What came after the last response's end shows at once.
        int port_ready = reader->kept_length != 0;
        int input_ready = 0;
        // A wait that fails for any reason but a signal lets the line be
        // read without watching the port, as piped input is.
        if (!port_ready && !port_wait_beside(port, fd, &port_ready, &input_ready))
            return errno != EINTR;
        if (!port_ready) return 1;
        if (!show_unasked(port, reader, status)) return 0;
        // A typed line (or the end of the input) that was waiting too goes
        // now that what came before it is shown: a device that goes on
        // talking would keep it waiting otherwise.  The port's reads end
        // by themselves once a typed line has waited the receive time-out.
        if (input_ready) return 1;
    }
}

// Whether the input is a terminal, asked once for a stream: a script's
// line must not cost a system call for it.
static int at_terminal(FILE *input) {
    static FILE *asked;
    static int answer;
    if (input != asked) {
        asked = input;
        answer = isatty(fileno(input));
    }
    return answer;
}

int input_watched(FILE *input) { return at_terminal(input); }

// A line is text: "version", "uname -v" or "atv1" must reach the device
// as written, not drop DTR (which resets many boards, hangs up a modem,
// and ends the run on a port without modem lines), whether typed or piped.
// "commands:1" or "commands:2" turns the line language on.
LineLanguage line_language(const PortSettings *settings, FILE *) {
    return settings->commands_given ? settings->commands : LANGUAGE_OFF;
}

void announce_session(FILE *input, int language_on) {
    if (!isatty(fileno(input))) return;
    fputs(language_on ? "Ctrl-D ends the session; line commands are on "
                        "(commands:0 turns them off)\n"
                      : "Ctrl-D ends the session; line commands are off "
                        "(commands:1 turns them on)\n",
          stderr);
}

int wait_for_line(PortHandle port, FILE *input, ResponseReader *reader,
                  int *status) {
    // A Ctrl-D after a line without its line end is the end of the input
    // to the read that met it, and the stream keeps that; the terminal
    // would not say it again, so watching it would wait for another.
    if (!at_terminal(input) || feof(input)) return 1;
    int fd = fileno(input);
    // Until the line is taken no response is due: what the device says
    // unasked must not keep it waiting, and without a receive time-out it
    // would for ever, so there the reads end as soon as it waits.
    port_end_reads_on(fd, 1);
    int go_on = watch_until_line(port, fd, reader, status);
    // Its response's reads end only once a line typed after it has waited
    // the receive time-out.
    port_end_reads_on(fd, 0);
    return go_on;
}
