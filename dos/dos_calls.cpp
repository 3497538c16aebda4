/*
 * Each function loads a service number into AH and its arguments into other registers, runs int
 * 21h and, where a result is wanted, folds the carry flag and AX into one number, negative on
 * failure.
 */
#include "dos_calls.h"

// DOS reports failure in the carry flag, with an error code in AX.

int dos_read(uint16_t handle, void *buffer, uint16_t count) {
    uint16_t ax = 0x3F00;
    bool failed;
    // The memory clobber tells the compiler that DOS fills the buffer, which the operands alone do
    // not show.
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed)
                 : "b"(handle), "c"(count), "d"(buffer)
                 : "memory");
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

int dos_open_to_read(const char *name) {
    uint16_t ax = 0x3D00;
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed)
                 : "d"(name)
                 : "memory");
    return failed ? -(int)ax : ax;
}

void dos_close(uint16_t handle) {
    uint16_t ax = 0x3E00;
    // AX is an in-out operand because DOS may change it, even though the result is dropped.
    asm volatile("int $0x21" : "+a"(ax) : "b"(handle) : "cc", "memory");
}

long dos_seek(uint16_t handle, long offset, uint8_t whence) {
    uint16_t ax = (uint16_t)(0x4200 | whence);
    // The offset travels as CX:DX, so 0x12345 goes in as 1 and 0x2345; the new position comes back
    // as DX:AX.
    uint16_t dx = (uint16_t)offset;
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(ax), "+d"(dx), "=@ccc"(failed)
                 : "b"(handle), "c"((uint16_t)((unsigned long)offset >> 16))
                 : "memory");
    if (failed) return -(long)ax;
    return (long)(((unsigned long)dx << 16) | ax);
}

void dos_terminate(uint8_t status) {
    asm volatile("int $0x21" : : "a"((uint16_t)(0x4C00 | status)));
    __builtin_unreachable();
}
