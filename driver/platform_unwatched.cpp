// The driver's pieces that a build with no signals to catch and no
// keyboard to watch (the Windows and DOS builds) shares: the system's own
// handling of Ctrl-C and its kin, each input line read at once, and the
// line language as "commands:" says.
#include "platform.h"

// Ctrl-C and its kin keep the system's default handling here.
void watch_for_interruption(void) {}
void end_if_interrupted(void) {}

// The usage text alone says that the command line was refused, as it
// always has here.
void report_refusal(const PortSettings *) {}

// A wait here watches one thing at a time: the next line is read at once.
int wait_for_line(PortHandle, FILE *, ResponseReader *, int *) { return 1; }

int input_watched(FILE *) { return 0; }

// No port here goes away and comes back.
int port_is_back(void) { return 0; }

FILE *line_source(const PortSettings *, PortHandle, FILE *input) {
    return input;
}

// The line language is on unless "commands:0" turns it off, at a console
// as in a script, as it always has been here.
LineLanguage line_language(const PortSettings *settings, FILE *) {
    return settings->commands;
}

void announce_session(FILE *, int) {}

// A console's lines are read as a script's are.
int run_console(PortHandle, const PortSettings *, FILE *, int *) { return 0; }
