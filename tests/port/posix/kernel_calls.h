// Which of the tty calls that an emulator or an older kernel may lack
// (QEMU's user mode has none of these) the kernel answers on `fd`, for
// the checks that need them.  The port layer runs without them all.
#ifndef SERCON_TEST_KERNEL_CALLS_H
#define SERCON_TEST_KERNEL_CALLS_H

bool kernel_has_termios2(int fd);
bool kernel_has_exclusive_query(int fd);  // TIOCGEXCL
bool kernel_has_break_toggle(int fd);     // TIOCSBRK and TIOCCBRK

#endif
