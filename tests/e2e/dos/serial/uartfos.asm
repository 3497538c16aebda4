; A FOSSIL driver of our own for one 16550 UART, for tests of the DOS build
; on a real (emulated) serial line.  A resident program: it hooks int 14h
; and the UART's IRQ, and moves bytes between the UART and two ring
; buffers from the interrupt, in both directions.
;
;   UARTFOS [io:3F8] [irq:4] [baud:115200] [rx:4096] [tx:2048]
;           install for the UART at io (hex) on irq, line at baud 8N1,
;           buffers of rx and tx bytes (16 to 30000 each)
;   UARTFOS /U   unload: UART quiet, vectors and IRQ mask given back,
;                memory freed.  Refused (status 1) while another program
;                has hooked int 14h or the IRQ after us: unload that first.
;   UARTFOS /M   a mark on the line: BREAK for two timer ticks, through
;                function 1Ah of the resident copy (tests cut the line's
;                log at it)
;
; It serves FOSSIL port 0 (DX = 0) only; a call for another port is left
; alone (initialisation then does not answer 1954h).
;
; Map: the int 14h entry with the signature; the resident data; the
; function table and functions; the ring buffers' transmit and receive
; work; the IRQ handler; then the transient part (install, unload, mark),
; over which the ring buffers lie once it is resident.
;
; Flow control (function 0Fh, AL bit 1): transmission waits while CTS is
; off, and RTS drops when the receive buffer is three quarters full and
; rises again when a read has brought it down to a quarter.  Without it
; RTS stays on and CTS is not looked at.  XON/XOFF is not done.
;
; Deinitialisation (05h) stops the UART's interrupts and drops RTS and
; OUT2; DTR stays as it is, as the interface says.

        cpu 386
        org 100h

MAX_FUNCTION    equ 1Bh
REVISION        equ 5           ; the interface revision we follow
DRIVER_VERSION  equ 1
FCR_ON          equ 81h         ; FIFO on, receive trigger at 8 bytes
FIFO_SIZE       equ 16
MCR_DTR         equ 01h
MCR_RTS         equ 02h
MCR_OUT2        equ 08h
LCR_BREAK       equ 40h
LCR_DLAB        equ 80h

start:  jmp install

; ---- int 14h entry: programs look for 1954h at offset 6 ----

int14:  jmp near fossil_call
        times 6 - ($ - int14) db 0
        dw 1954h
        db MAX_FUNCTION

; ---- resident data ----

old_int14       dd 0
old_irq         dd 0
io_base         dw 3F8h
irq_number      db 4
irq_vector      db 0Ch
pic_port        dw 21h          ; the PIC that holds our IRQ's mask bit
irq_bit         db 10h
divisor         dw 1
lcr             db 03h          ; 8N1; bit 6 is BREAK
mcr             db 0
active          db 0            ; initialised (04h) and not deinitialised
cts_flow        db 0
rts_held        db 0            ; RTS dropped for a nearly full buffer
overrun         db 0
dispatch_to     dw 0

rx_start        dw 0
rx_size         dw 4096
rx_head         dw 0            ; where the next byte goes
rx_tail         dw 0            ; where the next byte is read
rx_count        dw 0
rx_high         dw 0
rx_low          dw 0
tx_start        dw 0
tx_size         dw 2048
tx_head         dw 0
tx_tail         dw 0
tx_count        dw 0

; Function 1Bh's record, filled in at each call.
info:
info_size       dw info_end - info
info_major      db REVISION
info_minor      db DRIVER_VERSION
info_ident      dd 0
info_rx_size    dw 0
info_rx_free    dw 0
info_tx_size    dw 0
info_tx_free    dw 0
info_width      db 80
info_height     db 25
info_baud       db 0
info_end:

ident           db "sercon test FOSSIL, one 16550", 0
ident_end:

; The 00h speed codes (AL bits 7-5) as divisors of 115200.
speed_divisors  dw 6, 3, 384, 192, 96, 48, 24, 12

functions       dw f00, nothing, nothing, f03, f04, f05, f06, nothing
                dw nothing, f09, f0A, nothing, nothing, nothing, nothing, f0F
                dw nothing, nothing, nothing, nothing, nothing, nothing, nothing, nothing
                dw f18, f19, f1A, f1B

; ---- functions; each is called with DS = CS ----

fossil_call:
        sti
        cmp ah, MAX_FUNCTION
        ja .pass
        cmp dx, 0
        jne .pass
        push ds
        push cs
        pop ds
        push bx
        mov bl, ah
        xor bh, bh
        add bx, bx
        mov bx, [functions + bx]
        mov [dispatch_to], bx
        pop bx
        call [dispatch_to]
        pop ds
        iret
.pass:  iret

nothing:
        ret

; 00h: speed and format from AL, as the interface codes them; AX = status.
f00:    push bx
        push cx
        mov bl, al
        shr bl, 5
        xor bh, bh
        add bx, bx
        mov cx, [speed_divisors + bx]
        mov [divisor], cx
        mov ah, al
        and ah, 07h             ; length and stop bits: as the UART has them
        test al, 08h            ; parity 01 odd, 11 even, else none
        jz .set
        or ah, 08h
        test al, 10h
        jz .set
        or ah, 10h
.set:   mov [lcr], ah
        mov [info_baud], al
        call program_line
        pop cx
        pop bx
        jmp f03

; 03h: AH line status (bit 0 data waiting, 1 overrun, 5 room to send,
; 6 all sent), AL modem status with bit 3 set.
f03:    push bx
        push dx
        mov dx, [io_base]
        add dx, 6
        in al, dx
        or al, 08h
        xor ah, ah
        cmp word [rx_count], 0
        je .sent
        or ah, 01h
.sent:  cmp byte [overrun], 0
        je .room
        or ah, 02h
.room:  mov bx, [tx_count]
        cmp bx, [tx_size]
        jae .empty
        or ah, 20h
.empty: cmp bx, 0
        jne .kick
        push ax
        dec dx                  ; LSR
        in al, dx
        mov bl, al
        pop ax
        test bl, 40h
        jz .kick
        or ah, 40h
.kick:  cli                     ; reading MSR above may have eaten a CTS edge
        call tx_kick
        sti
        pop dx
        pop bx
        ret

; 04h: initialise: buffers emptied, FIFO on, DTR and RTS raised,
; interrupts on.  AX = 1954h, BL = highest function, BH = revision.
f04:    push dx
        cli
        call empty_rx
        call empty_tx
        mov byte [overrun], 0
        mov byte [rts_held], 0
        mov dx, [io_base]
        add dx, 2
        mov al, FCR_ON | 06h
        out dx, al
        mov byte [mcr], MCR_DTR | MCR_RTS | MCR_OUT2
        call write_mcr
        call clear_uart
        mov dx, [io_base]
        inc dx
        mov al, 0Fh             ; receive, transmit, line and modem status
        out dx, al
        mov byte [active], 1
        call tx_kick
        sti
        pop dx
        mov ax, 1954h
        mov bx, (REVISION << 8) | MAX_FUNCTION
        ret

; 05h: deinitialise: interrupts off, RTS and OUT2 down, what waits to go
; out dropped; DTR stays.
f05:    push ax
        push dx
        cli
        mov byte [active], 0
        mov dx, [io_base]
        inc dx
        xor al, al
        out dx, al
        and byte [mcr], MCR_DTR
        call write_mcr
        call empty_tx
        sti
        pop dx
        pop ax
        ret

; 06h: DTR up (AL = 1) or down (AL = 0); AL stays as passed.
f06:    cli
        and byte [mcr], ~MCR_DTR
        cmp al, 0
        je .write
        or byte [mcr], MCR_DTR
.write: call write_mcr
        sti
        ret

; 09h: purge the transmit buffer and the UART's transmit FIFO.
f09:    push ax
        push dx
        cli
        call empty_tx
        mov dx, [io_base]
        add dx, 2
        mov al, FCR_ON | 04h
        out dx, al
        sti
        pop dx
        pop ax
        ret

; 0Ah: purge the receive buffer and the UART's receive FIFO.
f0A:    push ax
        push dx
        cli
        call empty_rx
        mov byte [overrun], 0
        mov dx, [io_base]
        add dx, 2
        mov al, FCR_ON | 02h
        out dx, al
        call release_rts
        sti
        pop dx
        pop ax
        ret

; 0Fh: flow control; AL bit 1 is CTS/RTS, the XON/XOFF bits are ignored.
f0F:    cli
        mov byte [cts_flow], 0
        test al, 02h
        jz .off
        mov byte [cts_flow], 1
        jmp .done
.off:   call release_rts
.done:  call tx_kick
        sti
        ret

; 18h: read up to CX bytes into ES:DI without waiting; AX = how many.
f18:    push bx
        push cx
        push dx
        push si
        push di
        cli
        mov ax, [rx_count]
        sti
        cmp cx, ax
        jbe .take
        mov cx, ax
.take:  push cx
        mov si, [rx_tail]
        mov bx, [rx_start]
        mov dx, [rx_size]
        cld
.next:  jcxz .done
        mov al, [bx + si]
        stosb
        inc si
        cmp si, dx
        jb .same
        xor si, si
.same:  dec cx
        jmp .next
.done:  pop ax
        cli
        mov [rx_tail], si
        sub [rx_count], ax
        mov bx, [rx_count]
        cmp bx, [rx_low]
        ja .kept
        call release_rts
.kept:  sti
        pop di
        pop si
        pop dx
        pop cx
        pop bx
        ret

; 19h: take up to CX bytes from ES:DI into the transmit buffer without
; waiting; AX = how many.
f19:    push bx
        push cx
        push dx
        push si
        push di
        cli
        mov ax, [tx_size]
        sub ax, [tx_count]
        sti
        cmp cx, ax
        jbe .take
        mov cx, ax
.take:  push cx
        mov si, [tx_head]
        mov bx, [tx_start]
        mov dx, [tx_size]
.next:  jcxz .done
        mov al, [es:di]
        inc di
        mov [bx + si], al
        inc si
        cmp si, dx
        jb .same
        xor si, si
.same:  dec cx
        jmp .next
.done:  pop ax
        cli
        mov [tx_head], si
        add [tx_count], ax
        call tx_kick
        sti
        pop di
        pop si
        pop dx
        pop cx
        pop bx
        ret

; 1Ah: BREAK on (AL = 1) or off (AL = 0).
f1A:    cli
        and byte [lcr], ~LCR_BREAK
        cmp al, 0
        je .write
        or byte [lcr], LCR_BREAK
.write: push ax
        push dx
        mov dx, [io_base]
        add dx, 3
        mov al, [lcr]
        out dx, al
        pop dx
        pop ax
        sti
        ret

; 1Bh: the driver's record (interface layout, 19 bytes), up to CX bytes of
; it to ES:DI; AX = how many.
f1B:    push cx
        push si
        push di
        cli
        mov ax, [rx_size]
        mov [info_rx_size], ax
        sub ax, [rx_count]
        mov [info_rx_free], ax
        mov ax, [tx_size]
        mov [info_tx_size], ax
        sub ax, [tx_count]
        mov [info_tx_free], ax
        sti
        mov ax, info_end - info
        cmp cx, ax
        jbe .copy
        mov cx, ax
.copy:  mov ax, cx
        mov si, info
        cld
        rep movsb
        pop di
        pop si
        pop cx
        ret

; ---- helpers, called with interrupts off (but program_line) ----

empty_rx:
        mov word [rx_head], 0
        mov word [rx_tail], 0
        mov word [rx_count], 0
        ret

empty_tx:
        mov word [tx_head], 0
        mov word [tx_tail], 0
        mov word [tx_count], 0
        ret

write_mcr:
        push ax
        push dx
        mov dx, [io_base]
        add dx, 4
        mov al, [mcr]
        out dx, al
        pop dx
        pop ax
        ret

release_rts:
        cmp byte [rts_held], 0
        je .done
        mov byte [rts_held], 0
        or byte [mcr], MCR_RTS
        call write_mcr
.done:  ret

; Reads what the UART holds in its status registers, so that no stale
; condition raises an interrupt once they are on.
clear_uart:
        push ax
        push dx
        mov dx, [io_base]
        add dx, 5
        in al, dx
        inc dx
        in al, dx
        sub dx, 4
        in al, dx
        sub dx, 2
        in al, dx
        pop dx
        pop ax
        ret

program_line:
        push ax
        push dx
        cli
        mov dx, [io_base]
        add dx, 3
        mov al, [lcr]
        or al, LCR_DLAB
        out dx, al
        sub dx, 3
        mov ax, [divisor]
        out dx, al
        inc dx
        mov al, ah
        out dx, al
        add dx, 2
        mov al, [lcr]
        out dx, al
        sti
        pop dx
        pop ax
        ret

; Fills the UART's empty transmit FIFO from the transmit buffer, unless
; flow control holds it (CTS off).
tx_kick:
        push ax
        push bx
        push cx
        push dx
        push si
        cmp byte [active], 0
        je .done
        cmp word [tx_count], 0
        je .done
        mov dx, [io_base]
        add dx, 5
        in al, dx
        test al, 20h
        jz .done
        cmp byte [cts_flow], 0
        je .send
        inc dx
        in al, dx
        test al, 10h
        jz .done
.send:  mov cx, FIFO_SIZE
        cmp cx, [tx_count]
        jbe .count
        mov cx, [tx_count]
.count: sub [tx_count], cx
        mov dx, [io_base]
        mov si, [tx_tail]
        mov bx, [tx_start]
.next:  mov al, [bx + si]
        out dx, al
        inc si
        cmp si, [tx_size]
        jb .same
        xor si, si
.same:  loop .next
        mov [tx_tail], si
.done:  pop si
        pop dx
        pop cx
        pop bx
        pop ax
        ret

; Moves what the UART has received into the receive buffer; a byte that
; finds the buffer full is lost and counts as an overrun.
rx_take:
        mov dx, [io_base]
        add dx, 5
.more:  in al, dx
        test al, 01h
        jz .done
        test al, 02h
        jz .read
        mov byte [overrun], 1
.read:  sub dx, 5
        in al, dx
        add dx, 5
        mov cx, [rx_count]
        cmp cx, [rx_size]
        jb .store
        mov byte [overrun], 1
        jmp .more
.store: mov bx, [rx_start]
        mov si, [rx_head]
        mov [bx + si], al
        inc si
        cmp si, [rx_size]
        jb .same
        xor si, si
.same:  mov [rx_head], si
        inc word [rx_count]
        jmp .more
.done:  cmp byte [cts_flow], 0
        je .ret
        cmp byte [rts_held], 0
        jne .ret
        mov cx, [rx_count]
        cmp cx, [rx_high]
        jb .ret
        mov byte [rts_held], 1
        and byte [mcr], ~MCR_RTS
        call write_mcr
.ret:   ret

; ---- the UART's interrupt ----

irq_entry:
        push ax
        push bx
        push cx
        push dx
        push si
        push ds
        push cs
        pop ds
.poll:  mov dx, [io_base]
        add dx, 2
        in al, dx
        test al, 01h
        jnz .eoi
        and al, 06h
        cmp al, 04h
        je .rx
        cmp al, 02h
        je .tx
        cmp al, 06h
        je .lsr
        add dx, 4               ; modem status: CTS may be back
        in al, dx
        call tx_kick
        jmp .poll
.lsr:   add dx, 3
        in al, dx
        test al, 02h
        jz .poll
        mov byte [overrun], 1
        jmp .poll
.tx:    call tx_kick
        jmp .poll
.rx:    call rx_take
        jmp .poll
.eoi:   mov al, 20h
        cmp byte [irq_number], 8
        jb .master
        out 0A0h, al
.master:
        out 20h, al
        pop ds
        pop si
        pop dx
        pop cx
        pop bx
        pop ax
        iret

        align 16
resident_end:                   ; the ring buffers start here

; ---- transient part ----

install:
        mov si, 81h
.option:
        call skip_blanks
        cmp al, 13
        je .parsed
        cmp al, '/'
        je .switch
        call take_option
        jnc .option
        mov dx, s_usage
        jmp fail
.switch:
        mov al, [si + 1]
        or al, 20h
        cmp al, 'u'
        je unload
        cmp al, 'm'
        je mark
        mov dx, s_usage
        jmp fail
.parsed:
        call check_sizes
        jnc .sized
        mov dx, s_sizes
        jmp fail
.sized: call find_resident
        jc .fresh
        mov dx, s_already
        jmp fail
.fresh: call set_up_irq
        call note_speed
        call hook_vectors
        mov word [info_ident], ident
        mov [info_ident + 2], cs
        call program_line
        mov dx, [io_base]       ; quiet until a program initialises us
        inc dx
        xor al, al
        out dx, al
        add dx, 3
        out dx, al
        mov ah, 09h
        mov dx, s_installed
        int 21h
        mov es, [2Ch]           ; the environment is not needed resident
        mov ah, 49h
        int 21h
        mov dx, [tx_start]
        add dx, [tx_size]
        add dx, 15
        shr dx, 4
        mov ax, 3100h
        int 21h

; Skips blanks at SI; AL = the character there.
skip_blanks:
        mov al, [si]
        cmp al, ' '
        je .next
        cmp al, 9
        jne .done
.next:  inc si
        jmp skip_blanks
.done:  ret

; One "name:number" option at SI, SI past it; carry set when it is not
; one we know or its number is out of range.
take_option:
        mov di, option_names
.try:   cmp byte [di], 0
        je .bad
        mov bx, si
.match: mov al, [di]
        mov ah, [bx]
        cmp al, ':'
        je .colon
        or ah, 20h
        cmp ah, al
        jne .skip
        inc di
        inc bx
        jmp .match
.colon: cmp ah, ':'
        jne .skip
        lea si, [bx + 1]
        mov bx, [di + 2]        ; after the ':' and the zero: where it goes
        mov cl, 10
        cmp bx, io_base
        jne .number
        mov cl, 16
.number:
        call take_number
        jc .bad
        cmp bx, divisor
        je .speed
        cmp eax, 0FFFFh
        ja .bad
        cmp bx, irq_number
        je .irq
        mov [bx], ax
        clc
        ret
.irq:   cmp eax, 15
        ja .bad
        mov [irq_number], al
        clc
        ret
.skip:  inc di                  ; to the next name
        cmp byte [di - 1], 0
        jne .skip
        add di, 2
        jmp .try
.speed: test eax, eax
        jz .bad
        mov ecx, eax
        mov eax, 115200
        xor edx, edx
        div ecx
        test eax, eax
        jz .bad
        cmp eax, 0FFFFh
        ja .bad
        mov [divisor], ax
        clc
        ret
.bad:   stc
        ret

; A number in base CL at SI, into EAX; SI past it.  Carry when none.
take_number:
        xor eax, eax
        xor edx, edx
        movzx ecx, cl
        mov di, si
.digit: mov dl, [si]
        or dl, 20h
        sub dl, '0'
        cmp dl, 10
        jb .have
        sub dl, 'a' - '0' - 10
        cmp dl, 10
        jb .end
        cmp dl, cl
        jae .end
.have:  cmp dl, cl
        jae .end
        imul eax, ecx
        add eax, edx
        inc si
        jmp .digit
.end:   cmp si, di
        je .none
        mov dl, [si]
        cmp dl, ' '
        je .ok
        cmp dl, 13
        je .ok
        cmp dl, 9
        je .ok
.none:  stc
        ret
.ok:    clc
        ret

; Function 1Bh's speed byte for the speed of the command line, in 00h's
; code.  The code has no 57600 or 115200: those leave the speed bits 0.
note_speed:
        mov ax, [divisor]
        xor bx, bx
.try:   cmp ax, [speed_divisors + bx]
        je .found
        add bx, 2
        cmp bx, 16
        jb .try
        mov byte [info_baud], 03h
        ret
.found: shl bx, 4               ; the index times 32, in bits 7-5
        or bl, 03h              ; 8N1
        mov [info_baud], bl
        ret

; Carry when a buffer size is out of range; else the buffers placed.
check_sizes:
        mov ax, [rx_size]
        cmp ax, 16
        jb .bad
        cmp ax, 30000
        ja .bad
        mov bx, [tx_size]
        cmp bx, 16
        jb .bad
        cmp bx, 30000
        ja .bad
        mov word [rx_start], resident_end
        mov cx, resident_end
        add cx, ax
        mov [tx_start], cx
        mov cx, ax              ; high water at 3/4, low at 1/4
        shr cx, 2
        mov [rx_low], cx
        sub ax, cx
        mov [rx_high], ax
        clc
        ret
.bad:   stc
        ret

set_up_irq:
        mov cl, [irq_number]
        and cl, 0Fh
        mov [irq_number], cl
        mov al, 1
        cmp cl, 8
        jae .slave
        shl al, cl
        mov [irq_bit], al
        add cl, 08h
        mov [irq_vector], cl
        mov word [pic_port], 21h
        ret
.slave: sub cl, 8
        shl al, cl
        mov [irq_bit], al
        add cl, 70h
        mov [irq_vector], cl
        mov word [pic_port], 0A1h
        ret

hook_vectors:
        mov ax, 3514h
        int 21h
        mov [old_int14], bx
        mov [old_int14 + 2], es
        mov ah, 35h
        mov al, [irq_vector]
        int 21h
        mov [old_irq], bx
        mov [old_irq + 2], es
        mov ax, 2514h
        mov dx, int14
        int 21h
        mov ah, 25h
        mov al, [irq_vector]
        mov dx, irq_entry
        int 21h
        mov dx, [pic_port]
        in al, dx
        mov ah, [irq_bit]
        not ah
        and al, ah
        out dx, al
        ret

; ES = the resident copy's segment, carry when there is none: int 14h
; leads to our entry with the signature.
find_resident:
        mov ax, 3514h
        int 21h
        cmp bx, int14
        jne .none
        cmp word [es:bx + 6], 1954h
        jne .none
        mov di, ident
        mov si, ident
        mov cx, ident_end - ident
        cld
        repe cmpsb
        jne .none
        clc
        ret
.none:  stc
        ret

unload:
        call find_resident
        jnc .found
        mov dx, s_none
        jmp fail
.found: mov ah, 35h
        mov al, [es:irq_vector]
        push es
        int 21h
        mov ax, es
        pop es
        cmp bx, irq_entry
        jne .hooked
        mov bx, es
        cmp ax, bx
        jne .hooked
        cli
        mov dx, [es:io_base]
        inc dx
        xor al, al
        out dx, al              ; no UART interrupts
        add dx, 3
        out dx, al              ; DTR, RTS, OUT2 down
        mov dx, [es:pic_port]
        in al, dx
        or al, [es:irq_bit]
        out dx, al
        sti
        push ds
        mov ah, 25h
        mov al, [es:irq_vector]
        lds dx, [es:old_irq]
        int 21h
        mov ax, 2514h
        lds dx, [es:old_int14]
        int 21h
        pop ds
        mov ah, 49h
        int 21h
        mov ah, 09h
        mov dx, s_unloaded
        int 21h
        mov ax, 4C00h
        int 21h
.hooked:
        mov dx, s_hooked
        jmp fail

mark:
        call find_resident
        jnc .found
        mov dx, s_none
        jmp fail
.found: xor dx, dx
        mov ax, 1A01h
        int 14h
        call wait_ticks
        xor dx, dx
        mov ax, 1A00h
        int 14h
        call wait_ticks
        mov ax, 4C00h
        int 21h

; Two ticks of the BIOS clock (at least one full tick).
wait_ticks:
        push es
        mov ax, 40h
        mov es, ax
        mov bx, [es:6Ch]
        add bx, 2
.wait:  sti
        hlt
        mov ax, [es:6Ch]
        sub ax, bx
        js .wait
        pop es
        ret

fail:   mov ah, 09h
        int 21h
        mov ax, 4C01h
        int 21h

option_names:
        db "io:", 0
        dw io_base
        db "irq:", 0
        dw irq_number
        db "baud:", 0
        dw divisor
        db "rx:", 0
        dw rx_size
        db "tx:", 0
        dw tx_size
        db 0

s_usage     db "usage: UARTFOS [io:3F8] [irq:4] [baud:115200] [rx:4096] [tx:2048] | /U | /M", 13, 10, "$"
s_already   db "UARTFOS: already installed", 13, 10, "$"
s_sizes     db "UARTFOS: buffer sizes must be 16 to 30000", 13, 10, "$"
s_installed db "UARTFOS: installed", 13, 10, "$"
s_none      db "UARTFOS: not installed (or int 14h hooked after it)", 13, 10, "$"
s_hooked    db "UARTFOS: cannot unload, a later program holds its vectors", 13, 10, "$"
s_unloaded  db "UARTFOS: unloaded", 13, 10, "$"
