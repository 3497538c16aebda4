; One FOSSIL call from the command line, for tests of the driver itself:
;
;   FOSCALL hhhh
;
; calls int 14h with AX = hhhh, DX = 0 (port 0), BX = 0, and CX = 19 bytes
; of room at ES:DI (for 1Bh), then prints "AX=hhhh BX=hhhh" and the room's
; bytes in hex, with CR LF.

        cpu 386
        org 100h

        mov si, 81h
.blank: lodsb
        cmp al, ' '
        je .blank
        dec si
        xor bx, bx
        mov cx, 4
.digit: lodsb
        or al, 20h
        sub al, '0'
        cmp al, 10
        jb .have
        sub al, 'a' - '0' - 10
.have:  shl bx, 4
        or bl, al
        loop .digit

        mov ax, bx
        xor bx, bx
        xor dx, dx
        mov cx, ROOM
        push cs
        pop es
        mov di, room
        int 14h
        push bx
        push ax
        mov dx, s_ax
        call say
        pop ax
        call hex_word
        mov dx, s_bx
        call say
        pop ax
        call hex_word
        mov si, room
        mov cx, ROOM
.byte:  mov dl, ' '
        call put
        lodsb
        call hex_byte
        loop .byte
        mov dl, 13
        call put
        mov dl, 10
        call put
        mov ax, 4C00h
        int 21h

say:    mov ah, 09h
        int 21h
        ret

put:    push ax
        mov ah, 02h
        int 21h
        pop ax
        ret

hex_word:
        push ax
        mov al, ah
        call hex_byte
        pop ax
hex_byte:
        push ax
        shr al, 4
        call hex_digit
        pop ax
hex_digit:
        push ax
        and al, 0Fh
        mov bx, digits
        xlat
        mov dl, al
        call put
        pop ax
        ret

ROOM    equ 19
digits  db "0123456789ABCDEF"
s_ax    db "AX=$"
s_bx    db " BX=$"
room    times ROOM db 0EEh
