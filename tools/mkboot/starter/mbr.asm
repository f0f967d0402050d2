; SPDX-License-Identifier: GPL-2.0-or-later
; Master boot record of the starter's USB stick image: it starts the boot
; sector of the active partition. vulm-mkboot writes the partition table
; (bytes 446-509) over the zeros here.
;
; What it assumes of the BIOS: this sector at 0000:7C00 (CS:IP may be
; 07C0:0000), DL = the BIOS drive number. It uses int 13h AH=00h, 02h, 41h
; and 42h, int 10h AH=0Eh and int 16h AH=00h; it moves itself to
; 0000:0600 to free 7C00 for the partition's boot sector, which it enters
; with DL kept and DS:SI at the partition's entry, as boot sectors expect.
; 8086 code only. It never writes to a disk.
cpu 8086
org 0x0600

TABLE equ 0x0600 + 446

start:
  cli
  xor ax, ax
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov sp, 0x7C00
  sti
  cld
  mov si, 0x7C00
  mov di, 0x0600
  mov cx, 256
  rep movsw
  jmp 0:moved
moved:
  mov [drive], dl
  mov si, TABLE
  mov cx, 4
.find:
  cmp byte [si], 0x80
  je found
  add si, 16
  loop .find
  mov si, text_no_partition
  jmp stop

found:
  mov bp, 4                    ; tries, with a reset between them
.try:
  ; EDD where the BIOS has it: the entry's LBA. Else the entry's CHS.
  mov ah, 0x41
  mov bx, 0x55AA
  mov dl, [drive]
  int 0x13
  jc .chs
  cmp bx, 0xAA55
  jne .chs
  test cl, 1
  jz .chs
  mov ax, [si + 8]
  mov [dap_lba], ax
  mov ax, [si + 10]
  mov [dap_lba + 2], ax
  push si
  mov si, dap
  mov ah, 0x42
  mov dl, [drive]
  int 0x13
  pop si
  jmp .read
.chs:
  mov dh, [si + 1]
  mov cx, [si + 2]
  mov dl, [drive]
  mov bx, 0x7C00
  mov ax, 0x0201
  int 0x13
.read:
  jnc .check
  xor ax, ax
  mov dl, [drive]
  int 0x13
  dec bp
  jnz .try
  mov si, text_read_failed
  jmp stop
.check:
  cmp word [0x7DFE], 0xAA55
  je .enter
  mov si, text_no_boot_sector
  jmp stop
.enter:
  mov dl, [drive]
  jmp 0:0x7C00                 ; DS:SI = the partition entry

stop:
  lodsb
  test al, al
  jz .key
  mov ah, 0x0E
  mov bx, 0x0007
  int 0x10
  jmp stop
.key:
  xor ah, ah
  int 0x16
  mov word [0x0472], 0x1234    ; warm start
  jmp 0xFFFF:0x0000

drive db 0
dap:
  db 16, 0
  dw 1                         ; one sector
  dw 0x7C00, 0                 ; to 0000:7C00
dap_lba:
  dd 0, 0

text_no_partition   db 'vulm: no active partition. Press a key to restart.', 0
text_read_failed    db 'vulm: the partition cannot be read. Press a key to restart.', 0
text_no_boot_sector db 'vulm: the partition does not boot. Press a key to restart.', 0

%if $ - $$ > 440
%error "the MBR's code runs into the disk signature"
%endif
  times 510 - ($ - $$) db 0
  dw 0xAA55
