// The process end of the DOS runtime.
#ifndef SERCON_DOS_STDLIB_H
#define SERCON_DOS_STDLIB_H

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1

// Writes out standard output and ends the process with `status` as its
// exit code (the low 8 bits reach DOS).
[[noreturn]] void exit(int status);

#endif
