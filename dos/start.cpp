// From the command tail to main(), and from main()'s status to DOS.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "dos_calls.h"

int main(int argc, char **argv);

enum { TAIL_SIZE = 128, MAX_ARGUMENTS = TAIL_SIZE / 2 + 1 };

// Filled by the start-up code before static data is zeroed, hence not
// in .bss: the PSP holds at most 127 characters of command tail.
extern "C" {
__attribute__((section(".data.dos_command_tail"))) char dos_command_tail[TAIL_SIZE + 1] = {};
}

static char program_name[] = "SERCON";
static char *argument_vector[MAX_ARGUMENTS + 1];

static int is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits the tail in place on blanks; DOS ends it with a CR.
static int split_arguments(char *tail, char **vector) {
    int count = 0;
    vector[count++] = program_name;
    for (;;) {
        while (is_blank(*tail)) tail++;
        if (*tail == 0 || *tail == '\r') break;
        vector[count++] = tail;
        while (*tail && *tail != '\r' && !is_blank(*tail)) tail++;
        if (*tail == 0) break;
        *tail++ = 0;
    }
    vector[count] = 0;
    return count;
}

void exit(int status) {
    fflush(stdout);
    fflush(stderr);
    dos_terminate((uint8_t)status);
}

extern "C" [[noreturn]] void dos_run(void) {
    int argc = split_arguments(dos_command_tail, argument_vector);
    exit(main(argc, argument_vector));
}
