// The string functions of the DOS runtime that sercon and the compiler
// call.
#ifndef SERCON_DOS_STRING_H
#define SERCON_DOS_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t strlen(const char *text);
int strcmp(const char *a, const char *b);
int memcmp(const void *a, const void *b, size_t count);
void *memchr(const void *text, int value, size_t count);
void *memcpy(void *destination, const void *source, size_t count);
void *memmove(void *destination, const void *source, size_t count);
void *memset(void *destination, int value, size_t count);

// A short text for an errno of ours (errno.h).
const char *strerror(int code);

#ifdef __cplusplus
}
#endif

#endif
