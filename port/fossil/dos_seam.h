// The DOS seam: the only ways in which the FOSSIL layer reaches DOS, the
// BIOS and the FOSSIL driver.  Under DOS these are a few lines of inline
// assembly; on the host, tests link a fake FOSSIL driver and clock instead.
#ifndef SERCON_DOS_SEAM_H
#define SERCON_DOS_SEAM_H

#include <stdint.h>

// The registers a software interrupt takes and gives back.
struct DosRegisters {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    uint16_t si;
    uint16_t di;
    uint16_t es;
};

// Raises software interrupt `vector` (14h, 15h, 21h, 28h or 2Fh) with
// the registers in `registers`, and leaves there what it returned.
void dos_interrupt(uint8_t vector, DosRegisters *registers);

// The segment and offset by which a FOSSIL driver call (ES:DI) reaches `p`.
void dos_far_address(void *p, uint16_t *segment, uint16_t *offset);

#endif
