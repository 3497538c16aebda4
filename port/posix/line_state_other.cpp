// The forms of the line on POSIX systems other than Linux: termios alone.
#include "line_state.h"

const LineForm *const line_forms[] = {&termios_line_form};
const int line_form_count = 1;
