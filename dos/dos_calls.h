// The DOS services that the runtime itself needs (int 21h), apart from
// the port layer's seam.
#ifndef SERCON_DOS_CALLS_H
#define SERCON_DOS_CALLS_H

#include <stdint.h>

enum { DOS_STDIN = 0, DOS_STDOUT = 1, DOS_STDERR = 2 };

// Function 3Fh: bytes read (0 at end of file), or minus DOS's error code
// when DOS refused.
int dos_read(uint16_t handle, void *buffer, uint16_t count);

// Function 40h: bytes written (fewer than `count` when the disk is full),
// or minus DOS's error code when DOS refused.
int dos_write(uint16_t handle, const void *data, uint16_t count);

// Function 3Dh with AL 0 (read only): the handle, or minus DOS's error
// code.
int dos_open_to_read(const char *name);

// Function 3Eh.
void dos_close(uint16_t handle);

// Function 42h: moves the file's position by `offset` from `whence` (0
// the start, 2 the end); the new position, or minus DOS's error code.
long dos_seek(uint16_t handle, long offset, uint8_t whence);

// Function 4Ch: ends the process with the exit code `status`.
[[noreturn]] void dos_terminate(uint8_t status);

#endif
