// The FOSSIL driver's functions, as calls on a port: the registers set up
// for one, the interrupt raised, and the block moves.
#include "fossil_layer.h"

enum {
    FOSSIL_INTERRUPT = 0x14,
    BLOCK_MAX = 0xFFFF  // the most CX can offer in one call
};

DosRegisters fossil_registers(PortHandle port, uint8_t function,
                              uint8_t al) {
    DosRegisters r = {};
    r.ax = (uint16_t)(function << 8 | al);
    r.dx = (uint16_t)(port - port_table);
    return r;
}

void fossil_interrupt(DosRegisters *registers) {
    dos_interrupt(FOSSIL_INTERRUPT, registers);
}

void call_fossil(PortHandle port, uint8_t function, uint8_t al) {
    DosRegisters r = fossil_registers(port, function, al);
    fossil_interrupt(&r);
}

uint16_t move_block(PortHandle port, uint8_t function, char *bytes,
                    size_t count) {
    uint16_t offered =
        count > BLOCK_MAX ? (uint16_t)BLOCK_MAX : (uint16_t)count;
    DosRegisters r = fossil_registers(port, function, 0);
    r.cx = offered;
    dos_far_address(bytes, &r.es, &r.di);
    fossil_interrupt(&r);
    return r.ax < offered ? r.ax : offered;
}
