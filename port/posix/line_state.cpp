// The line state's calls (line_state.h), each on the best form of the
// line that the kernel answers: a form whose call the kernel does not
// have hands the call on to the next.
#include <errno.h>

#include "line_state.h"

int call_is_missing(int reason) {
    return reason == ENOSYS || reason == ENOTTY || reason == EINVAL;
}

// The kernel had the call, whatever its answer, or no form is left.
static int answered(int form, int done) {
    return done > 0 || form + 1 == line_form_count || !call_is_missing(errno);
}

int read_line_state(int fd, LineState *line) {
    for (int form = 0;; form++) {
        int done = line_forms[form]->read(fd, line);
        if (!answered(form, done)) continue;
        line->form = form;
        return done;
    }
}

int write_line_state(int fd, const LineState *line) {
    return line_forms[line->form]->write(fd, line);
}

uint32_t line_state_rate(const LineState *line) {
    return line_forms[line->form]->rate(line);
}

int set_rate_as_number(int fd, uint32_t rate) {
    for (int form = 0;; form++) {
        int set = line_forms[form]->set_rate_as_number(fd, rate);
        if (set >= 0 || answered(form, 0)) return set;
    }
}
