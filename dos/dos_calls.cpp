/*
 * Makes three DOS calls through int 21h with the function number in AH; read and write fold the
 * carry flag and AX into one signed result.
 */
#include "dos_calls.h"

// DOS reports failure in the carry flag, with an error code in AX.

int dos_read(uint16_t handle, void *buffer, uint16_t count) {
    uint16_t ax = 0x3F00;
    bool failed;
    // AX carries the function number in and the count or error code out; DOS fills the buffer
    // unseen by the compiler, hence the memory clobber.
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed)
                 : "b"(handle), "c"(count), "d"(buffer)
                 : "memory");
    // Error 6 comes back as -6.
    return failed ? -(int)ax : ax;
}

int dos_write(uint16_t handle, const void *data, uint16_t count) {
    uint16_t ax = 0x4000;
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed)
                 : "b"(handle), "c"(count), "d"(data)
                 : "memory");
    return failed ? -(int)ax : ax;
}

void dos_terminate(uint8_t status) {
    asm volatile("int $0x21" : : "a"((uint16_t)(0x4C00 | status)));
    __builtin_unreachable();
}
