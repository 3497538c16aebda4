; The least a program can do for a script line over a FOSSIL driver, the
; floor of the DOS benchmark's script rows:
;
;   ROUNDTRP n
;
; opens port 0 (COM1) and raises DTR, then n times hands "AT" CR to the
; driver and looks at it without a pause until an LF has come (the end of
; the device's OK CR LF), then lowers DTR and gives the port back.  It
; writes nothing of what it reads: the rig's own time, and nothing more.

        cpu 386
        org 100h

        ; n, in decimal, from the command tail
        mov si, 81h
        xor cx, cx
.blank: lodsb
        cmp al, ' '
        je .blank
.digit: sub al, '0'
        cmp al, 9
        ja .counted
        imul cx, cx, 10
        movzx ax, al
        add cx, ax
        lodsb
        jmp .digit
.counted:
        mov [count], cx

        mov ah, 04h             ; initialise, no Ctrl-C flag
        xor bx, bx
        xor dx, dx
        int 14h
        mov ax, 0601h           ; DTR on
        xor dx, dx
        int 14h
        push cs
        pop es

exchange:
        cmp word [count], 0
        je done
        dec word [count]
        mov si, line
        mov bx, LINE_LENGTH
.send:  mov ah, 19h             ; write block: CX bytes at ES:DI
        mov cx, bx
        mov di, si
        xor dx, dx
        int 14h
        add si, ax
        sub bx, ax
        jnz .send
.look:  mov ah, 18h             ; read block
        mov cx, 16
        mov di, buffer
        xor dx, dx
        int 14h
        mov cx, ax
        mov di, buffer
        mov al, 10
        jcxz .look
        repne scasb             ; an LF among what came?
        jne .look
        jmp exchange

done:   mov ax, 0600h           ; DTR off
        xor dx, dx
        int 14h
        mov ah, 05h             ; give the port back
        xor dx, dx
        int 14h
        mov ax, 4C00h
        int 21h

line    db "AT", 13
LINE_LENGTH equ $ - line
count   dw 0
buffer  times 16 db 0
