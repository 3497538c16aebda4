// Entry from DOS.  The image is one segment: the loader has set CS and SS
// to it (the header says so), DS and ES still name the PSP.  The command
// tail is copied out of the PSP before DS is moved to our own segment,
// static data is zeroed, and the compiled code takes over.  That code is
// 32-bit code run in real mode: it calls and returns with 32-bit
// addresses (calll/retl) and addresses the stack through ESP, so the
// upper half of ESP must be zero.
    .code16
    .section .start, "ax"
    .globl dos_start
dos_start:
    cld
    movzwl %sp, %esp
    movw %ds, %bx                  // the PSP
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
    movw %bx, dos_psp_segment
    calll dos_run                  // never returns: it ends the process

    .section .data.dos_psp_segment, "aw"
    .globl dos_psp_segment
    .p2align 1
dos_psp_segment:
    .word 0
