; SPDX-License-Identifier: GPL-2.0-or-later
; Boot sector of a starter medium's FAT volume (the floppy, the CD's
; emulated floppy, the stick's partition). It loads the starter, which sits
; in the volume's reserved sectors right after this one, and runs it.
;
; What it assumes of the BIOS (or of the stick's MBR): this sector at
; 0000:7C00 (CS:IP may be 07C0:0000), DL = the BIOS drive number; no other
; register. It uses int 13h AH=00h (reset), 02h (read), 08h (geometry),
; 41h and 42h (EDD check and read) and int 10h AH=0Eh, int 16h AH=00h;
; memory 0000:0500-05FF for its variables, 0000:0600 up for the starter,
; the stack below 7C00. 8086 code only: the starter checks the CPU.
; It never writes to a disk.
cpu 8086
org 0x7C00

STARTER       equ 0x0600     ; where the starter runs
STARTER_MAGIC equ 0x5356     ; 'VS' at STARTER+2
MAX_STARTER   equ 48         ; sectors: 0600-6600, below the stack
vars          equ 0x0500
drive         equ vars + 0   ; byte: BIOS drive
use_edd       equ vars + 1   ; byte: 1 when reads go through int 13h AH=42h
spt           equ vars + 2   ; word: sectors per track (CHS reads)
heads         equ vars + 4   ; word
dap           equ vars + 16  ; 16 bytes: the EDD disk address packet

  jmp short start
  nop
; The BIOS parameter block: mformat writes the volume's own over these.
  db 'VULM1.0 '        ; 03 OEM name
bytes_per_sector  dw 512
sectors_per_clust db 1
reserved_sectors  dw 1
fat_count         db 2
root_entries      dw 224
total_sectors16   dw 2880
media             db 0xF0
sectors_per_fat   dw 9
sectors_per_track dw 18
head_count        dw 2
hidden_sectors    dd 0
total_sectors32   dd 0
  db 0, 0, 0x29        ; 24 drive, reserved, extended signature
  dd 0                 ; 27 serial number
  db 'VULM       '     ; 2B label
  db 'FAT12   '        ; 36 type

start:
  cli
  xor ax, ax
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov sp, 0x7C00
  sti
  cld
  jmp 0:.cs_known              ; CS = 0 whatever the BIOS jumped with
.cs_known:
  mov [drive], dl
  mov byte [use_edd], 0
  ; A floppy: the geometry its BPB gives. A disk: EDD where the BIOS has
  ; it (its CHS translation need not match the BPB), else the BIOS's CHS.
  mov ax, [sectors_per_track]
  mov [spt], ax
  mov ax, [head_count]
  mov [heads], ax
  test dl, 0x80
  jz .geometry_known
  mov ah, 0x41
  mov bx, 0x55AA
  int 0x13
  jc .bios_chs
  cmp bx, 0xAA55
  jne .bios_chs
  test cl, 1                   ; packet reads offered
  jz .bios_chs
  mov byte [use_edd], 1
  jmp .geometry_known
.bios_chs:
  mov ah, 0x08
  mov dl, [drive]
  xor di, di                   ; ES:DI = 0 against BIOSes that use it
  int 0x13
  jc read_failed
  and cx, 0x3F
  jz read_failed
  mov [spt], cx
  mov al, dh
  xor ah, ah
  inc ax
  mov [heads], ax
.geometry_known:
  ; The starter: reserved sectors 1 .. reserved-1 of the volume.
  mov cx, [reserved_sectors]
  dec cx
  jz no_starter
  cmp cx, MAX_STARTER
  ja no_starter
  mov ax, [hidden_sectors]
  mov dx, [hidden_sectors + 2]
  mov bx, STARTER
.next:
  add ax, 1
  adc dx, 0
  call read_sector
  add bx, 512
  loop .next
  cmp word [STARTER + 2], STARTER_MAGIC
  jne no_starter
  mov dl, [drive]
  jmp 0:STARTER

; Reads sector DX:AX (absolute) to 0000:BX, four tries with a reset
; between them. Keeps every register.
read_sector:
  push ax
  push bx
  push cx
  push dx
  push si
  push di
  mov di, 4
.try:
  push ax
  push dx
  cmp byte [use_edd], 0
  je .chs
  mov si, dap
  mov word [si], 16            ; packet size, reserved byte
  mov word [si + 2], 1         ; one sector
  mov [si + 4], bx             ; buffer offset
  mov word [si + 6], 0         ; and segment
  mov [si + 8], ax             ; LBA, 64 bits
  mov [si + 10], dx
  mov word [si + 12], 0
  mov word [si + 14], 0
  mov ah, 0x42
  mov dl, [drive]
  int 0x13
  jmp .done
.chs:
  ; LBA = (cylinder * heads + head) * spt + sector - 1
  cmp dx, [spt]
  jae .beyond                  ; the quotient would not fit 16 bits
  div word [spt]
  mov cx, dx
  inc cx                       ; CL = sector, 1-based
  xor dx, dx
  div word [heads]             ; AX = cylinder, DX = head
  cmp ax, 1023
  ja .beyond
  mov ch, al
  ror ah, 1
  ror ah, 1
  or cl, ah                    ; cylinder bits 8-9 in CL bits 6-7
  mov dh, dl
  mov dl, [drive]
  mov ax, 0x0201
  int 0x13
.done:
  pop dx
  pop ax
  jnc .read
  dec di
  jz read_failed
  push ax
  push dx
  xor ax, ax                   ; reset, then again
  mov dl, [drive]
  int 0x13
  pop dx
  pop ax
  jmp .try
.beyond:
  pop dx
  pop ax
  jmp read_failed
.read:
  pop di
  pop si
  pop dx
  pop cx
  pop bx
  pop ax
  ret

no_starter:
  mov si, text_no_starter
  jmp stop
read_failed:
  mov si, text_read_failed
stop:
  call print
  mov si, text_key
  call print
  xor ah, ah
  int 0x16
  mov word [0x0472], 0x1234    ; warm start
  jmp 0xFFFF:0x0000

print:
  lodsb
  test al, al
  jz .end
  mov ah, 0x0E
  mov bx, 0x0007
  int 0x10
  jmp print
.end:
  ret

text_read_failed db 13, 10, 'vulm: read error.', 0
text_no_starter  db 13, 10, 'vulm: no starter here.', 0
text_key         db ' Key: restart.', 0

  times 510 - ($ - $$) db 0
  dw 0xAA55
