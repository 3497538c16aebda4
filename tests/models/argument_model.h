// The command line read the plain way, with the C library's strtoull for
// the numbers, to hold parse_arguments against.
#ifndef SERCON_ARGUMENT_MODEL_H
#define SERCON_ARGUMENT_MODEL_H

#include <stdint.h>

// One end:, fail: or prompt: text, in the order given.
struct ModelEnd {
    char kind;  // 'e' end:, 'f' fail:, 'p' prompt:
    const char *text;
};

struct ModelSettings {
    int32_t port_number = 1;
    uint32_t baud_rate = 57600;
    uint32_t rx_timeout_ms = 250;
    uint32_t tx_timeout_ms = 2000;
    uint32_t port_handle = 0;
    const char *device_path = 0;
    bool port_given = false;
    bool baud_given = false;
    bool close_at_end = true;
    int commands = 1;
    bool rx_given = false;
    uint32_t wait_ms = 0;
    ModelEnd ends[16];
    int end_count = 0;
    // Numbers must be whole, of their base and in range (POSIX build).
    bool strict = false;
    const char *flow = 0;    // "none", "rtscts" or "xonxoff", lower case
    const char *format = 0;  // "7E1", upper case
};

// The number after a keyword as a 32-bit strtoul would read it.
uint32_t model_number(const char *text);

// False where the usage text is due; `settings` is complete only when
// true is returned.
bool model_arguments(ModelSettings *settings, int argc, char **argv);

#endif
