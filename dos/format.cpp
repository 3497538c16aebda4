// The formatted printing that sercon's messages need.
#include <stdint.h>
#include <stdio.h>

#include "stream.h"

struct Conversion {
    uint8_t left;    // "-": pad on the right
    uint8_t zeros;   // "0": pad numbers with zeros
    uint8_t is_long; // "l"
    uint16_t width;
};

static void put_padding(FILE *stream, char pad, int count) {
    for (; count > 0; count--) stream_put(stream, pad);
}

// Puts `length` bytes of `text`, padded to the conversion's width.
static void put_field(FILE *stream, const Conversion *conversion,
                      const char *text, int length, int zeros_allowed) {
    // Taken before the sign is split off, so the sign counts towards the width. Text longer than
    // the width makes this negative, and put_padding then puts nothing.
    int padding = (int)conversion->width - length;
    char pad = conversion->zeros && zeros_allowed ? '0' : ' ';
    // The sign has to go out ahead of the zeros: -42 under "%05d" has padding 2 and becomes
    // "-0042", not "00-42".
    if (pad == '0' && length > 0 && text[0] == '-') {
        stream_put(stream, *text++);
        length--;
    }
    if (!conversion->left) put_padding(stream, pad, padding);
    for (int i = 0; i < length; i++) stream_put(stream, text[i]);
    // Always spaces on the right, even with the "0" flag, since zeros after the digits would
    // change the number.
    if (conversion->left) put_padding(stream, ' ', padding);
}

static void put_number(FILE *stream, const Conversion *conversion,
                       uint32_t value, int negative, uint32_t base,
                       const char *digits) {
    // The longest text is a sign and the ten digits of a 32-bit decimal, 11 characters; no
    // terminator is stored because put_field takes a length.
    char text[12];
    int at = sizeof text;
    // Digits come out lowest first, so the text is built backwards from the end. The test comes
    // after the first digit so that 0 prints as "0".
    do {
        text[--at] = digits[value % base];
        value /= base;
    } while (value != 0);
    if (negative) text[--at] = '-';
    put_field(stream, conversion, text + at, (int)sizeof text - at, 1);
}

static const char *read_conversion(const char *format, Conversion *conversion) {
    *conversion = Conversion{0, 0, 0, 0};
    // Flags are taken before the width, so a leading 0 is a flag and a later one a digit: "08"
    // gives zeros and width 8, "10" gives width 10 alone.
    for (;; format++) {
        if (*format == '-') conversion->left = 1;
        else if (*format == '0') conversion->zeros = 1;
        else break;
    }
    while (*format >= '0' && *format <= '9')
        conversion->width = (uint16_t)(conversion->width * 10 + (*format++ - '0'));
    if (*format == 'l') {
        conversion->is_long = 1;
        format++;
    }
    return format;
}

// Takes `format` just past the "%" and returns where the plain text goes on. The argument list
// comes by pointer so that each conversion starts at the argument after the last one used.
static const char *put_conversion(FILE *stream, const char *format,
                                  va_list *arguments) {
    Conversion conversion;
    format = read_conversion(format, &conversion);
    // int and long are both 32 bits wide in this build.
    switch (*format) {
    case 'd':
    case 'i': {
        int32_t value = va_arg(*arguments, int32_t);
        // Negated as unsigned because -2147483648 has no positive int32_t; this way it gives
        // 2147483648.
        uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
        put_number(stream, &conversion, magnitude, value < 0, 10, "0123456789");
        break;
    }
    case 'u':
        put_number(stream, &conversion, va_arg(*arguments, uint32_t), 0, 10,
                   "0123456789");
        break;
    case 'x':
        put_number(stream, &conversion, va_arg(*arguments, uint32_t), 0, 16,
                   "0123456789abcdef");
        break;
    case 'X':
        put_number(stream, &conversion, va_arg(*arguments, uint32_t), 0, 16,
                   "0123456789ABCDEF");
        break;
    case 'c': {
        char c = (char)va_arg(*arguments, int);
        put_field(stream, &conversion, &c, 1, 0);
        break;
    }
    case 's': {
        const char *text = va_arg(*arguments, const char *);
        if (text == 0) text = "(null)";
        int length = 0;
        while (text[length]) length++;
        put_field(stream, &conversion, text, length, 0);
        break;
    }
    // A "%" at the very end: the terminator itself is returned, so that the loop in vfprintf stops
    // there instead of reading past it.
    case 0:
        return format;
    // No argument is consumed here.
    default:  // "%%", and anything unknown, as itself
        stream_put(stream, *format);
        break;
    }
    return format + 1;
}

int vfprintf(FILE *stream, const char *format, va_list arguments) {
    va_list walk;
    // Where va_list is an array type, a parameter of it has decayed to a pointer and its address
    // is no va_list *; a local copy can be passed on.
    va_copy(walk, arguments);
    while (*format) {
        if (*format != '%') {
            stream_put(stream, *format++);
            continue;
        }
        format = put_conversion(stream, format + 1, &walk);
    }
    va_end(walk);
    // The failed mark stays set on the stream, so a write that failed in an earlier call also
    // gives -1 here.
    return stream_end_call(stream) ? 0 : -1;
}

int fprintf(FILE *stream, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int result = vfprintf(stream, format, arguments);
    va_end(arguments);
    return result;
}
