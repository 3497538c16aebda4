; Runs a program for tests under DOSBox, whose shell redirects standard
; input and output but not the error stream:
;
;   RUN [/C] <error file> <status file> <program> [arguments...]
;
; points handle 2 at <error file>, runs <program> (a full file name) with
; the arguments, and writes its exit code in decimal to <status file>
; ("exec failed" there if DOS could not start it).  With /C the program
; starts with handle 1 (standard output) closed.

        cpu 386
        org 100h

        mov sp, stack_top
        mov bx, (program_end - $$ + 100h + 15) / 16
        mov ah, 4Ah             ; give back what a .COM holds beyond itself
        int 21h

        mov si, 81h
.blank: cmp byte [si], ' '
        jne .switch
        inc si
        jmp .blank
.switch:
        cmp word [si], '/C'     ; nasm keeps the characters in memory order
        jne .names
        mov byte [close_output], 1
        add si, 2
.names:
        mov di, error_name
        call take_word
        mov di, status_name
        call take_word
        mov di, program_name
        call take_word
        call take_tail

        mov ah, 3Ch
        xor cx, cx
        mov dx, error_name
        int 21h
        jc fail
        mov bx, ax
        mov cx, 2
        mov ah, 46h             ; handle 2 now names the error file
        int 21h
        mov ah, 3Eh
        int 21h

        cmp byte [close_output], 0
        je .exec
        mov bx, 1
        mov ah, 3Eh             ; the program finds standard output closed
        int 21h
.exec:  mov [block_tail + 2], cs
        mov [block_fcb1 + 2], cs
        mov [block_fcb2 + 2], cs
        mov ax, 4B00h
        mov dx, program_name
        mov bx, exec_block
        int 21h
        mov bx, cs              ; DOS 2 loses everything but CS:IP
        mov ds, bx
        mov es, bx
        mov ss, bx
        mov sp, stack_top
        jc exec_failed

        mov ah, 4Dh
        int 21h
        xor ah, ah
        mov di, status_text + 3
        mov cx, 10
.digit: xor dx, dx
        div cx
        add dl, '0'
        dec di
        mov [di], dl
        test ax, ax
        jnz .digit
        mov dx, di
        mov cx, status_text + 3
        sub cx, di
        jmp write_status

exec_failed:
        mov dx, failed_text
        mov cx, failed_length
write_status:
        push cx
        push dx
        mov ah, 3Ch
        xor cx, cx
        mov dx, status_name
        int 21h
        jc fail
        mov bx, ax
        pop dx
        pop cx
        mov ah, 40h
        int 21h
        mov ah, 3Eh
        int 21h
        mov ax, 4C00h
        int 21h

fail:   mov ax, 4C01h
        int 21h

; Copies the next blank-separated word at DS:SI to DI, zero-terminated.
take_word:
.skip:  lodsb
        cmp al, ' '
        je .skip
        cmp al, 9
        je .skip
.copy:  cmp al, 13
        je .end
        cmp al, ' '
        je .end
        cmp al, 9
        je .end
        stosb
        lodsb
        jmp .copy
.end:   dec si
        mov byte [di], 0
        ret

; The rest of the command line, blank first, becomes the child's tail.
take_tail:
        mov di, child_tail + 1
        xor cx, cx
.copy:  lodsb
        cmp al, 13
        je .end
        stosb
        inc cx
        jmp .copy
.end:   mov byte [di], 13
        mov [child_tail], cl
        ret

failed_text     db "exec failed"
failed_length   equ $ - failed_text
status_text     db "000"

exec_block:
block_env       dw 0
block_tail      dw child_tail, 0
block_fcb1      dw 5Ch, 0
block_fcb2      dw 6Ch, 0

close_output    db 0
error_name      times 80 db 0
status_name     times 80 db 0
program_name    times 80 db 0
child_tail      times 130 db 0

                align 2
                times 512 db 0
stack_top:
program_end:
