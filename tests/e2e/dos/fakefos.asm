; A FOSSIL driver for tests under DOSBox, which has none: it hooks int 14h
; and answers the functions sercon calls from a simulated device that
; replies "OK" CR LF to every line (every CR) it receives.  It keeps a log
; of what the device saw: the bytes written, and each other call as a
; bracketed word (a status call as "[status]" while the output buffer is
; empty, and not at all while mode B keeps it busy).  Initialisation records the FOSSIL port number (DL); a
; later call for another port is logged as "[wrong port]", and a function
; it does not know as "[function XX]" before the call is passed on.
;
;   FAKEFOS        install, or set a resident copy back to normal
;   FAKEFOS /N     act as no driver: initialisation is not answered
;   FAKEFOS /J     jam the transmitter: block writes take nothing
;   FAKEFOS /D     refuse DTR changes (AL comes back changed)
;   FAKEFOS /L     answer each line with LONG_LINES lines of text ended by LF
;                  alone, more than the program's output buffer holds
;   FAKEFOS /S     answer slowly: a reply is held back until a block read
;                  finds nothing to deliver, and comes in just after it
;   FAKEFOS /C     cut reads after a CR: a block read delivers at most up
;                  to the first CR it holds, so each CR LF comes in two reads
;   FAKEFOS /X     a driver with extended line control: initialisation says
;                  it knows functions up to 1Eh, and 1Eh is answered
;   FAKEFOS /B     keep the transmitter busy: the status (function 03h)
;                  never says the output buffer is empty
;
; Setting the line is logged with its registers: 00h as "[line AL]", 1Eh
; as "[ext line AL BHBL CHCL]".
;   FAKEFOS /W     write the resident copy's log to standard output
;
; Every switch but /W also empties the log and the receive buffer.

        cpu 386
        org 100h

LOG_SIZE        equ 4096
RX_SIZE         equ 8192
LONG_LINES      equ 100
MAX_TAKE        equ 40          ; bytes a block write takes at most
CONTROL         equ 7Eh         ; our own function: AX=magic, ES=our segment
MAGIC           equ 0F05Eh

start:  jmp install

old_int14       dd 0
mode            db 0            ; 0, 'N', 'J', 'D', 'L', 'S', 'C', 'X' or 'B'
held            dw 0            ; replies that mode S holds back
log_length      dw 0
rx_length       dw 0
port            dw 0
log_buffer      times LOG_SIZE db 0
rx_buffer       times RX_SIZE db 0

s_init          db "[init ", 0
s_wrong_port    db "[wrong port]", 0
s_deinit        db "[deinit]", 0
s_flow          db "[flow ", 0
s_purge_out     db "[purge out]", 0
s_purge_in      db "[purge in]", 0
s_dtr_on        db "[DTR on", 0
s_dtr_off       db "[DTR off", 0
s_refused       db " refused", 0
s_close         db "]", 0
s_jam           db "[jam]", 0
s_status        db "[status]", 0
s_break_on      db "[break on]", 0
s_break_off     db "[break off]", 0
s_other         db "[function ", 0
s_line          db "[line ", 0
s_ext_line      db "[ext line ", 0
s_ok            db "OK", 13, 10, 0
s_long          db "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.", 10, 0
hex_digits      db "0123456789ABCDEF"

; ---- resident part ----

handler:
        cmp ah, CONTROL
        je .control
        cmp ah, 00h
        je .go
        cmp ah, 1Eh
        jne .known
        cmp byte [cs:mode], 'X'
        je .go
.known: cmp ah, 03h
        je .go
        cmp ah, 04h
        je .go
        cmp ah, 05h
        je .go
        cmp ah, 06h
        je .go
        cmp ah, 09h
        je .go
        cmp ah, 0Ah
        je .go
        cmp ah, 0Fh
        je .go
        cmp ah, 18h
        je .go
        cmp ah, 19h
        je .go
        cmp ah, 1Ah
        je .go
        ; Any other call is logged, so that tests see it was made, and
        ; passed on.
        push ax
        push bx
        push si
        push ds
        push cs
        pop ds
        cld
        push ax
        mov si, s_other
        call log_text
        pop ax
        mov al, ah
        call log_hex
        mov si, s_close
        call log_text
        pop ds
        pop si
        pop bx
        pop ax
        jmp far [cs:old_int14]
.control:
        mov ax, MAGIC
        push cs
        pop es
        iret
.go:
        push cx
        push dx
        push si
        push di
        push bp
        push ds
        push cs
        pop ds
        cld
        cmp ah, 04h
        je .call
        cmp dx, [port]
        je .call
        push ax
        mov si, s_wrong_port
        call log_text
        pop ax
.call:  call dispatch
        pop ds
        pop bp
        pop di
        pop si
        pop dx
        pop cx
        iret

; AH = function; returns the function's AX (and BX for initialisation).
; Only initialisation may change BX.
dispatch:
        cmp ah, 00h
        je f_line
        cmp ah, 1Eh
        je f_ext_line
        cmp ah, 03h
        je f_status
        cmp ah, 04h
        je f_init
        cmp ah, 05h
        je f_deinit
        cmp ah, 06h
        je f_dtr
        cmp ah, 09h
        je f_purge_out
        cmp ah, 0Ah
        je f_purge_in
        cmp ah, 0Fh
        je f_flow
        cmp ah, 18h
        je f_read
        cmp ah, 1Ah
        je f_break
        jmp f_write

f_init:
        mov [port], dx
        mov si, s_init
        call log_text
        mov al, dl
        call log_hex
        mov si, s_close
        call log_text
        xor ax, ax
        cmp byte [mode], 'N'
        je .done
        mov ax, 1954h
        mov bx, 051Bh           ; revision 5, functions up to 1Bh
        cmp byte [mode], 'X'
        jne .done
        mov bl, 1Eh             ; ... or up to 1Eh
.done:  ret

f_line:
        push ax
        mov si, s_line
        call log_text
        pop ax
        call log_hex
        mov si, s_close
        jmp log_text

f_ext_line:
        push cx
        push bx
        push ax
        mov si, s_ext_line
        call log_text
        pop ax
        call log_hex
        mov al, ' '
        call log_byte
        pop bx
        mov al, bh
        call log_hex
        mov al, bl
        call log_hex
        mov al, ' '
        call log_byte
        pop cx
        mov al, ch
        call log_hex
        mov al, cl
        call log_hex
        mov si, s_close
        jmp log_text

f_deinit:
        mov si, s_deinit
        jmp log_text

; Every byte written has gone out already: the output buffer is empty
; (AH bit 6) with room in it (bit 5), unless mode B holds it busy.  AL
; bit 3 is always set.
f_status:
        mov ax, 2008h
        cmp byte [mode], 'B'
        je .done
        mov si, s_status
        call log_text
        mov ax, 6008h
.done:  ret

; AL = 01h starts a BREAK, 00h ends it.
f_break:
        mov si, s_break_on
        test al, al
        jnz .named
        mov si, s_break_off
.named: jmp log_text

f_dtr:
        push ax
        mov si, s_dtr_on
        test al, al
        jnz .named
        mov si, s_dtr_off
.named: call log_text
        cmp byte [mode], 'D'
        jne .accepted
        mov si, s_refused
        call log_text
        pop ax
        xor al, 1               ; AL changed: the change was not made
        push ax
.accepted:
        mov si, s_close
        call log_text
        pop ax
        ret

f_purge_out:
        mov si, s_purge_out
        jmp log_text

f_purge_in:
        mov word [rx_length], 0
        mov si, s_purge_in
        jmp log_text

f_flow:
        push ax
        mov si, s_flow
        call log_text
        pop ax
        call log_hex
        mov si, s_close
        jmp log_text

; ES:DI = buffer, CX = room; AX = bytes delivered.
f_read:
        cmp word [rx_length], 0
        jne .deliver
        cmp word [held], 0
        je .deliver
        ; A read that finds nothing lets the held replies come, for the
        ; next read to deliver.
        push cx
        mov cx, [held]
        mov word [held], 0
.release:
        call reply
        loop .release
        pop cx
        xor ax, ax
        ret
.deliver:
        mov ax, [rx_length]
        cmp cx, ax
        jae .count
        mov ax, cx
.count: cmp byte [mode], 'C'
        jne .cut
        call cut_after_cr
.cut:   push ax
        mov cx, ax
        mov si, rx_buffer
        rep movsb               ; DS:SI -> ES:DI
        pop ax
        ; move what is left to the front
        mov cx, [rx_length]
        sub cx, ax
        mov [rx_length], cx
        push es
        push ds
        pop es
        mov di, rx_buffer
        mov si, rx_buffer
        add si, ax
        rep movsb
        pop es
        ret

; AX = bytes about to be delivered from the front of the receive buffer;
; cut after the first CR among them.
cut_after_cr:
        push cx
        push si
        mov cx, ax
        jcxz .done
        mov si, rx_buffer
.scan:  cmp byte [si], 13
        je .found
        inc si
        loop .scan
        jmp .done
.found: mov ax, si
        sub ax, rx_buffer
        inc ax
.done:  pop si
        pop cx
        ret

; ES:DI = bytes, CX = how many; AX = bytes taken.
f_write:
        cmp byte [mode], 'J'
        jne .take
        mov si, s_jam
        call log_text
        xor ax, ax
        ret
.take:  cmp cx, MAX_TAKE
        jbe .counted
        mov cx, MAX_TAKE
.counted:
        push cx
        jcxz .done
.next:  mov al, [es:di]
        inc di
        call log_byte
        cmp al, 13
        jne .more
        cmp byte [mode], 'S'
        jne .answer
        inc word [held]
        jmp .more
.answer:
        call reply
.more:  loop .next
.done:  pop ax
        ret

; The device's answer to a line: OK, or in mode L the long text.
reply:
        push si
        push di
        push cx
        mov si, s_ok
        mov cx, 1
        cmp byte [mode], 'L'
        jne .line
        mov si, s_long
        mov cx, LONG_LINES
.line:  push si
.next:  lodsb
        test al, al
        jz .end_line
        mov di, [rx_length]
        cmp di, RX_SIZE
        jae .end_line
        mov [rx_buffer + di], al
        inc word [rx_length]
        jmp .next
.end_line:
        pop si
        loop .line
        pop cx
        pop di
        pop si
        ret

; DS:SI = zero-terminated text for the log.
log_text:
        lodsb
        test al, al
        jz .done
        call log_byte
        jmp log_text
.done:  ret

log_hex:
        push ax
        shr al, 4
        call .digit
        pop ax
        and al, 0Fh
.digit: push bx
        mov bx, hex_digits
        xlatb
        pop bx
        jmp log_byte

log_byte:
        push bx
        mov bx, [log_length]
        cmp bx, LOG_SIZE
        jae .full
        mov [log_buffer + bx], al
        inc word [log_length]
.full:  pop bx
        ret

resident_end:

; ---- transient part ----

install:
        mov ah, CONTROL
        int 14h
        cmp ax, MAGIC
        je configure            ; ES = the resident copy
        push cs
        pop es
        call configure_in_es
        mov ax, 3514h
        int 21h
        mov [old_int14], bx
        mov [old_int14 + 2], es
        mov ax, 2514h
        mov dx, handler
        int 21h
        mov dx, (resident_end - $$ + 100h + 15) / 16
        mov ax, 3100h
        int 21h

configure:
        call find_switch
        cmp al, 'W'
        je write_log
        call configure_in_es
        mov ax, 4C00h
        int 21h

; AL = the letter of the first switch on the command line (upper case),
; or 0 for none.
find_switch:
        mov si, 81h
.next:  mov al, [si]
        inc si
        cmp al, 13
        je .none
        cmp al, '/'
        jne .next
        mov al, [si]
        and al, 0DFh
        ret
.none:  xor al, al
        ret

configure_in_es:
        call find_switch
        cmp al, 'N'
        je .set
        cmp al, 'J'
        je .set
        cmp al, 'D'
        je .set
        cmp al, 'L'
        je .set
        cmp al, 'S'
        je .set
        cmp al, 'C'
        je .set
        cmp al, 'X'
        je .set
        cmp al, 'B'
        je .set
        xor al, al
.set:   mov [es:mode], al
        mov word [es:log_length], 0
        mov word [es:rx_length], 0
        mov word [es:held], 0
        ret

write_log:
        mov cx, [es:log_length]
        mov dx, log_buffer
        push es
        pop ds
        mov bx, 1
        mov ah, 40h
        int 21h
        mov ax, 4C00h
        int 21h
