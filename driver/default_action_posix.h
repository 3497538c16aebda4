// What the POSIX driver's signal handling shares: a signal taken as the
// system would have taken it with no handler set.
#ifndef SERCON_DEFAULT_ACTION_POSIX_H
#define SERCON_DEFAULT_ACTION_POSIX_H

#include <signal.h>

// Drops the handler of `number`, lets the signal through where it is
// blocked (as it is inside its own handler) and raises it: the process
// ends or stops as the signal's default action says.  Where the default
// action lets the process go on (a stop that is continued), this returns
// with the handler still dropped.
inline void raise_with_default_action(int number) {
    signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, 0);
    raise(number);
}

#endif
