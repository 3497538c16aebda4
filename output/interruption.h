// Whether the run has been asked to end early.
#ifndef SERCON_INTERRUPTION_H
#define SERCON_INTERRUPTION_H

// Non-zero once a signal has asked the run to end (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE or SIGQUIT, in the POSIX build): the run then unwinds as at the
// end of its input, and reports no failure that the signal caused.  The
// other builds keep the system's own handling and are never asked.
// Defined per build, in platform_*.cpp.
int run_interrupted(void);

#endif
