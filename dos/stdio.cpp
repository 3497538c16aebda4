#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "dos_calls.h"
#include "stream.h"

enum { CTRL_Z = 0x1A };

// Apart from the records, so that they do not take room in the file.
static char stdin_buffer[STREAM_BUFFER_SIZE];
static char stdout_buffer[STREAM_BUFFER_SIZE];
static char stderr_buffer[STREAM_BUFFER_SIZE];

FILE dos_stdin = {DOS_STDIN, 0, 0, 0, 0, 0, stdin_buffer};
FILE dos_stdout = {DOS_STDOUT, 0, 0, 0, 0, 0, stdout_buffer};
FILE dos_stderr = {DOS_STDERR, 1, 0, 0, 0, 0, stderr_buffer};

// ---- input ----

// DOS's error codes 2 and 3 (no such file or folder), 5 (access denied)
// and 6 (invalid handle) as errno.
static int errno_for(int dos_code) {
    if (dos_code == 2 || dos_code == 3) return ENOENT;
    if (dos_code == 5) return EACCES;
    if (dos_code == 6) return EBADF;
    return EIO;
}

static int refill(FILE *stream) {
    if (stream->at_end) return 0;
    int got = dos_read(stream->handle, stream->buffer, STREAM_BUFFER_SIZE);
    stream->position = 0;
    stream->length = got > 0 ? (uint16_t)got : 0;
    if (got <= 0) stream->at_end = 1;
    if (got < 0) {
        stream->failed = 1;
        errno = errno_for(-got);
    }
    return got > 0;
}

static int peek_byte(FILE *stream) {
    if (stream->position == stream->length && !refill(stream)) return EOF;
    unsigned char c = (unsigned char)stream->buffer[stream->position];
    if (c == CTRL_Z) {
        // Nothing after a Ctrl-Z is input, whether it came from the
        // keyboard or from a file.
        stream->at_end = 1;
        stream->length = stream->position;
        return EOF;
    }
    return c;
}

static int get_byte(FILE *stream) {
    int c = peek_byte(stream);
    if (c == EOF) return EOF;
    stream->position++;
    if (c == '\r' && peek_byte(stream) == '\n') {
        stream->position++;
        return '\n';
    }
    return c;
}

char *fgets(char *buffer, int size, FILE *stream) {
    int stored = 0;
    while (stored < size - 1) {
        int c = get_byte(stream);
        if (c == EOF) break;
        buffer[stored++] = (char)c;
        if (c == '\n') break;
    }
    if (stored == 0 || size < 1) return 0;
    buffer[stored] = 0;
    return buffer;
}

// ---- a file read as it is ----

static FILE dos_file = {0, 0, 0, 0, 0, 0, 0};
static int dos_file_open = 0;

FILE *fopen(const char *name, const char *mode) {
    if (strcmp(mode, "rb") != 0 || dos_file_open) {
        errno = EACCES;
        return 0;
    }
    int handle = dos_open_to_read(name);
    if (handle < 0) {
        errno = errno_for(-handle);
        return 0;
    }
    dos_file.handle = (uint16_t)handle;
    dos_file.failed = 0;
    dos_file_open = 1;
    return &dos_file;
}

size_t fread(void *data, size_t size, size_t count, FILE *stream) {
    size_t wanted = size * count;
    size_t got = 0;
    while (got < wanted) {
        size_t part = wanted - got;
        if (part > 0x8000) part = 0x8000;
        int read = dos_read(stream->handle, (char *)data + got, (uint16_t)part);
        if (read < 0) {
            stream->failed = 1;
            errno = errno_for(-read);
        }
        if (read <= 0) break;
        got += (size_t)read;
    }
    return size == 0 ? 0 : got / size;
}

static long failed_seek(long at) {
    errno = errno_for((int)-at);
    return -1;
}

int fseek(FILE *stream, long offset, int whence) {
    long at = dos_seek(stream->handle, offset, (uint8_t)whence);
    return at < 0 ? (int)failed_seek(at) : 0;
}

// DOS says where the file is by a move of nothing from where it is.
long ftell(FILE *stream) {
    long at = dos_seek(stream->handle, 0, 1);
    return at < 0 ? failed_seek(at) : at;
}

int fclose(FILE *stream) {
    dos_close(stream->handle);
    dos_file_open = 0;
    return 0;
}

// ---- output ----

static void write_out(FILE *stream) {
    if (stream->position == 0) return;
    int put = dos_write(stream->handle, stream->buffer, stream->position);
    if (put != stream->position) {
        stream->failed = 1;
        errno = put < 0 ? errno_for(-put) : ENOSPC;
    }
    stream->position = 0;
}

static void put_raw(FILE *stream, char c) {
    if (stream->position == STREAM_BUFFER_SIZE) write_out(stream);
    stream->buffer[stream->position++] = c;
}

void stream_put(FILE *stream, char c) {
    if (c == '\n') put_raw(stream, '\r');
    put_raw(stream, c);
}

// Bytes with no line feed among them go into the buffer in as few pieces as
// it allows: a byte at a time, a response cost more than DOS writing it.
static void put_run(FILE *stream, const char *bytes, size_t count) {
    while (count > 0) {
        if (stream->position == STREAM_BUFFER_SIZE) write_out(stream);
        size_t room = STREAM_BUFFER_SIZE - stream->position;
        size_t piece = count < room ? count : room;
        memcpy(stream->buffer + stream->position, bytes, piece);
        stream->position = (uint16_t)(stream->position + piece);
        bytes += piece;
        count -= piece;
    }
}

// Text as stream_put puts it, a run between line feeds at a time.
static void put_text(FILE *stream, const char *text, size_t count) {
    while (count > 0) {
        const char *lf = (const char *)memchr(text, '\n', count);
        size_t run = lf ? (size_t)(lf - text) : count;
        put_run(stream, text, run);
        if (lf == 0) return;
        put_run(stream, "\r\n", 2);
        text += run + 1;
        count -= run + 1;
    }
}

int stream_end_call(FILE *stream) {
    if (stream->unbuffered) write_out(stream);
    return !stream->failed;
}

int ferror(FILE *stream) { return stream->failed; }

int fflush(FILE *stream) {
    write_out(stream);
    return stream->failed ? EOF : 0;
}

int fputc(int c, FILE *stream) {
    stream_put(stream, (char)c);
    return stream_end_call(stream) ? (unsigned char)c : EOF;
}

int fputs(const char *text, FILE *stream) {
    put_text(stream, text, strlen(text));
    return stream_end_call(stream) ? 0 : EOF;
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
    put_text(stream, (const char *)data, size * count);
    if (!stream_end_call(stream)) return 0;
    return count;
}
