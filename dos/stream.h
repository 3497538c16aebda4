// The stream record behind FILE, shared by the runtime's own files.
#ifndef SERCON_DOS_STREAM_H
#define SERCON_DOS_STREAM_H

#include <stdint.h>
#include <stdio.h>

// Room for a whole response chunk (4095 bytes, more with CRs added) takes it
// to DOS in two writes: each write costs as much as a few hundred bytes.
enum { STREAM_BUFFER_SIZE = 4096 };

struct DosStream {
    uint16_t handle;
    uint8_t unbuffered;   // output written out at the end of every call
    uint8_t at_end;       // input: end of file, a read error or a Ctrl-Z
    uint8_t failed;       // DOS refused a read or a write (errno says why)
    uint16_t position;    // input: next byte; output: bytes held
    uint16_t length;      // input: bytes held
    char *buffer;         // STREAM_BUFFER_SIZE bytes, in static data
};

// Puts one byte out, a line feed as CR LF.
void stream_put(FILE *stream, char c);

// Ends one library call on an output stream: an unbuffered stream is
// written out now.  Returns zero if a write failed.
int stream_end_call(FILE *stream);

#endif
