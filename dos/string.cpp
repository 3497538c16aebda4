// Plain loops: the compiler must not turn these back into calls to
// themselves, which it does not do inside functions of these names.
#include <errno.h>
#include <string.h>

size_t strlen(const char *text) {
    const char *end = text;
    while (*end) end++;
    return (size_t)(end - text);
}

int strcmp(const char *a, const char *b) {
    while (*a && *a == *b) a++, b++;
    // A shorter string differs at its ending zero: "ab" against "abc" gives 0 - 99. Unsigned bytes
    // make 0x80 and above sort after ASCII.
    return (unsigned char)*a - (unsigned char)*b;
}

int memcmp(const void *a, const void *b, size_t count) {
    const unsigned char *x = (const unsigned char *)a;
    const unsigned char *y = (const unsigned char *)b;
    for (; count; count--, x++, y++)
        if (*x != *y) return *x - *y;
    return 0;
}

// Copies upwards from the first byte; memmove relies on that order when its ranges overlap.
void *memcpy(void *destination, const void *source, size_t count) {
    unsigned char *to = (unsigned char *)destination;
    const unsigned char *from = (const unsigned char *)source;
    while (count--) *to++ = *from++;
    return destination;
}

void *memmove(void *destination, const void *source, size_t count) {
    unsigned char *to = (unsigned char *)destination;
    const unsigned char *from = (const unsigned char *)source;
    // Moving down, each byte is read before it is overwritten. Moving up must start at the end:
    // shifting "abc" by one place forwards would leave "aaaa".
    if (to <= from) return memcpy(destination, source, count);
    while (count--) to[count] = from[count];
    return destination;
}

void *memset(void *destination, int value, size_t count) {
    unsigned char *to = (unsigned char *)destination;
    while (count--) *to++ = (unsigned char)value;
    return destination;
}

// Only the low byte of the value counts, and a zero byte does not stop the search, so the count
// must stay within the text.
void *memchr(const void *text, int value, size_t count) {
    const unsigned char *at = (const unsigned char *)text;
    for (; count > 0; count--, at++) {
        if (*at == (unsigned char)value) return (void *)at;
    }
    return 0;
}

int errno;

const char *strerror(int code) {
    switch (code) {
    case 0: return "No error";
    case ENOENT: return "File not found";
    case EBADF: return "Invalid handle";
    case EACCES: return "Access denied";
    case ENOSPC: return "Disk full";
    // EIO shares this text with every code not listed above, so the result is never null.
    default: return "Input/output error";
    }
}
