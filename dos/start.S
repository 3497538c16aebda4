// Entry from DOS.  The image is one segment: the loader has set CS and SS
// to it (the header says so), DS and ES still name the PSP.  An older
// processor than the 386 gets a message and exit status 1.  Otherwise the
// command tail is copied out of the PSP before DS is moved to our own
// segment, static data is zeroed, and the compiled code takes over.  That
// code is 32-bit code run in real mode: it calls and returns with 32-bit
// addresses (calll/retl) and addresses the stack through ESP, so the
// upper half of ESP must be zero.
    .code16
    .section .start, "ax"
    .globl dos_start
dos_start:
    // Before anything else, with 8086 instructions only: on an 8086 the
    // top four flag bits cannot be cleared, on a 286 in real mode they
    // cannot be set.
    pushfw
    popw %ax
    movw %ax, %cx
    andw $0x0FFF, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    andw $0xF000, %ax
    cmpw $0xF000, %ax
    je no_386
    movw %cx, %ax
    orw $0x7000, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    testw $0x7000, %ax
    jz no_386
    pushw %cx
    popfw

    cld
    movzwl %sp, %esp
    movw %cs, %ax
    movw %ax, %es
    movw $0x80, %si
    movzbw (%si), %cx              // length of the command tail
    incw %si
    movw $dos_command_tail, %di
    rep movsb
    movb $0, %es:(%di)
    movw %ax, %ds
    movw $dos_bss_start, %di
    movw $dos_bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll dos_run                  // never returns: it ends the process

no_386:
    pushw %cs
    popw %ds
    movw $needs_386, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C01, %ax
    int $0x21

needs_386:
    .ascii "sercon needs a 386 or later.\r\n$"
