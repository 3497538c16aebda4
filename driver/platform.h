// The pieces of the driver that differ between builds, which the rest of
// the driver uses.  Each build defines every one of them, in its
// platform_*.cpp and in the files it shares with another build:
// port_taking_hosted.cpp (taking and giving back the port, and "list", in
// the Windows and POSIX builds), platform_unwatched.cpp (what the Windows
// and DOS builds, with no signals or keyboard to watch, share),
// keyboard_posix.cpp (the POSIX build's terminal read in lines) and
// console_posix.cpp (its console).
#ifndef SERCON_PLATFORM_H
#define SERCON_PLATFORM_H

#include <stdio.h>

#include "settings.h"

struct ResponseReader;

// Which build this is, for the keywords it has (settings.cpp).
extern const BuildMark this_build;

// Non-zero where a number in an argument must be a whole number of its
// base within its keyword's range; the other builds read numbers as they
// always have (the digits up to the first other character).
extern const int numbers_read_strictly;

// Sets the standard streams up as this build needs them, before anything
// is written to them.
void set_up_streams(void);

// Prints the two identification lines on the standard error stream.
void print_banner(void);
// Prints the usage lines on the standard error stream.
void print_usage(void);
// After the usage lines, where the build says so, reports which argument
// the command line was refused at, and why.
void report_refusal(const PortSettings *settings);

// Answers an argument given alone that asks a question rather than for a
// run (--help, --version, list, where the build knows them): prints the
// answer on standard output, sets *status to the exit status and returns
// non-zero.  Returns zero for any other argument.
int answer_alone(const char *argument, int *status);

// From here on, a signal that ends the run is only noted, so that the run
// can unwind and give the port back (POSIX build; port_interrupted then
// says so); the other builds leave the system's handling alone.
void watch_for_interruption(void);

// Where a signal asked the run to end, ends the process by that signal
// with its default action, so that the parent sees how it ended; returns
// otherwise.
void end_if_interrupted(void);

// Opens the port the settings name, or takes over the inherited one, with
// its status line.  Returns the port, or reports why not and returns 0.
PortHandle take_port(PortSettings *settings);

// Returns how much of the line language the lines read from `input`
// speak: as "commands:" says, and without it as the build decides (the
// POSIX build: none, typed or piped, so that a word with a v in it
// reaches the device as written and does not drop DTR).
LineLanguage line_language(const PortSettings *settings, FILE *input);

// Where `input` is a terminal that a person types at and the build has a
// console for it (POSIX, unless "input:lines"): runs the whole session,
// each key to the device as typed and the device's bytes shown as they
// come, sets *status to the exit status and returns non-zero.  Returns
// zero where the lines of `input` are to be read instead.
int run_console(PortHandle port, const PortSettings *settings, FILE *input,
                int *status);

// Once the port is taken, where `input` is a terminal read a line at a
// time and the build says so, prints one status line on how to end the
// session and whether the line language is on.
void announce_session(FILE *input, int language_on);

// Called before each input line.  Where the build can watch the port and
// a terminal on `input` at once, prints what the device sends until a
// line can be read, as it comes, each burst a response of its own (read
// with `reader`, ended by a line end), so that what the user types is
// never mixed into the device's text.  Returns zero when the run is to
// end: a signal, standard output failed, or a read did (the device hung
// up; reported, and *status set to 1).
int wait_for_line(PortHandle port, FILE *input, ResponseReader *reader,
                  int *status);

// Returns the stream the loop reads `input`'s lines from, once the port
// is taken: `input` itself, or, where the build can watch the port for a
// hang-up while a script's input pauses (POSIX build, wait:), a stream
// over the same input whose reads do so.
FILE *line_source(const PortSettings *settings, PortHandle port,
                  FILE *input);

// Returns non-zero where wait_for_line shows what the device sends as it
// comes: a blank line then has nothing left to wait for.
int input_watched(FILE *input);

// Returns non-zero where the send that failed last was cut short by the
// port going away and the port is back (POSIX build, wait:): that line is
// lost, and the run goes on.
int port_is_back(void);

// Restores what take_port changed and closes what it opened.
void give_back_port(const PortSettings *settings, PortHandle port);

#endif
