// The standard streams of the DOS runtime, as DOS text streams: a line
// feed goes out as CR LF, CR LF comes in as a line feed, and a Ctrl-Z
// in the input ends it.  Only what sercon calls is here.
#ifndef SERCON_DOS_STDIO_H
#define SERCON_DOS_STDIO_H

#include <stdarg.h>
#include <stddef.h>

#define EOF (-1)

typedef struct DosStream FILE;

extern FILE dos_stdin;
extern FILE dos_stdout;
extern FILE dos_stderr;

#define stdin (&dos_stdin)
#define stdout (&dos_stdout)
#define stderr (&dos_stderr)

char *fgets(char *buffer, int size, FILE *stream);

// A file read as it is, for an upload: only mode "rb", one file at a
// time, read unbuffered with DOS's own calls (no line ends turned, no
// Ctrl-Z end).
#define SEEK_SET 0
#define SEEK_END 2
FILE *fopen(const char *name, const char *mode);
size_t fread(void *data, size_t size, size_t count, FILE *stream);
int fseek(FILE *stream, long offset, int whence);
long ftell(FILE *stream);
int fclose(FILE *stream);

int fputc(int c, FILE *stream);
int fputs(const char *text, FILE *stream);
size_t fwrite(const void *data, size_t size, size_t count, FILE *stream);
int fflush(FILE *stream);
// Non-zero once a read or write of the stream has failed.
int ferror(FILE *stream);

// Conversions: %c %s %d %i %u %x %X %%, with the flags "-" and "0", a
// width, and "l" for long.  Unlike the standard's, the result is only 0,
// or negative when a write failed: nothing here needs the count.
int fprintf(FILE *stream, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
int vfprintf(FILE *stream, const char *format, va_list arguments)
    __attribute__((format(printf, 2, 0)));

#endif
