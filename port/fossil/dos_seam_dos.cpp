// The DOS seam for the real program: software interrupts through inline
// assembly, in the one segment that DS, ES and SS all name.
#include <stddef.h>

#include "dos_seam.h"

static_assert(offsetof(DosRegisters, ax) == 0 && offsetof(DosRegisters, bx) == 2 &&
                  offsetof(DosRegisters, cx) == 4 && offsetof(DosRegisters, dx) == 6 &&
                  offsetof(DosRegisters, si) == 8 && offsetof(DosRegisters, di) == 10 &&
                  offsetof(DosRegisters, es) == 12,
              "the assembly below reads the registers at these offsets");

// `int` takes its vector as an immediate, hence one copy per vector.
// Every register is loaded from the record and stored back, the record's
// address kept on the stack meanwhile; ES is set back to DS afterwards,
// since compiled code takes ES to name the data segment.  EBP is saved in
// case a handler does not keep it.
template <uint8_t Vector>
static void raise_interrupt(DosRegisters *registers) {
    asm volatile(
        "pushl %%ebp\n\t"
        "pushl %%esi\n\t"
        "movw 12(%%esi), %%ax\n\t"
        "movw %%ax, %%es\n\t"
        "movw 0(%%esi), %%ax\n\t"
        "movw 2(%%esi), %%bx\n\t"
        "movw 4(%%esi), %%cx\n\t"
        "movw 6(%%esi), %%dx\n\t"
        "movw 10(%%esi), %%di\n\t"
        "movw 8(%%esi), %%si\n\t"
        "int %[vector]\n\t"
        "xchgl (%%esp), %%esi\n\t"
        "movw %%ax, 0(%%esi)\n\t"
        "movw %%bx, 2(%%esi)\n\t"
        "movw %%cx, 4(%%esi)\n\t"
        "movw %%dx, 6(%%esi)\n\t"
        "movw %%di, 10(%%esi)\n\t"
        "movw %%es, 12(%%esi)\n\t"
        "popl %%eax\n\t"
        "movw %%ax, 8(%%esi)\n\t"
        "pushw %%ds\n\t"
        "popw %%es\n\t"
        "popl %%ebp"
        : "+S"(registers)
        : [vector] "i"(Vector)
        : "eax", "ebx", "ecx", "edx", "edi", "memory", "cc");
}

void dos_interrupt(uint8_t vector, DosRegisters *registers) {
    switch (vector) {
    case 0x14: raise_interrupt<0x14>(registers); break;
    case 0x15: raise_interrupt<0x15>(registers); break;
    case 0x21: raise_interrupt<0x21>(registers); break;
    case 0x28: raise_interrupt<0x28>(registers); break;
    case 0x2F: raise_interrupt<0x2F>(registers); break;
    }
}

void dos_far_address(void *p, uint16_t *segment, uint16_t *offset) {
    uint16_t data_segment;
    asm("movw %%ds, %0" : "=r"(data_segment));
    *segment = data_segment;
    *offset = (uint16_t)(uintptr_t)p;
}
