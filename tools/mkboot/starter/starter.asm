; SPDX-License-Identifier: GPL-2.0-or-later
; The starter: runs VULM.COM, the very file the DOS route uses, on a PC with
; no DOS. It reads the FAT12 or FAT16 volume it was booted from, loads
; VULM.COM and the chosen firmware file into memory (so that no file read of
; the program ever reaches a disk: the BIOS's disk services may go through
; the IDE channel the program owns), builds the PSP as DOS would, serves the
; int 21h calls VULM.COM makes, and at the end says in the operator's words
; how the run ended and restarts the PC on a key. It never writes to a disk.
;
; Entry, from the volume's boot sector: 0000:0600, DL = the BIOS drive, the
; boot sector with its BPB still at 0000:7C00. Nothing else is assumed.
; BIOS services: int 10h AH=00h, 0Eh, 0Fh; int 12h; int 13h AH=00h, 02h,
; 08h, 41h, 42h (reset, reads, geometry; no write function);
; int 15h AH=87h, 88h; int 16h AH=00h.
;
; Memory (linear):
;   00600-027FF  this code, its data; the stack below 03000
;   03000-077FF  block buffer: the FAT and the root directory
;   07C00-07DFF  the boot sector (BPB)
;   08000-0FFFF  block buffer: file data (a floppy's track at most, never
;                across a 64 KiB boundary)
;   0FF00-0FFFF  VULM.COM's environment, once the loading is done
;   10000-1FFFF  VULM.COM: its PSP and its 64 KiB segment; while the
;                firmware file loads, the staging area for extended memory
;   20000-top    the firmware file (top: int 12h); what does not fit, from
;                1 MiB on, through int 15h AH=87h

cpu 8086
org 0x0600

%ifndef VERSION
%define VERSION '0'
%endif
; The CPU check looks for FLAGS bits 12-14, which only a 386 or later lets
; real-mode code set. A test build asks for bit 15, which no CPU lets it
; set, to show the check's refusal on emulators that have no 286.
%ifdef FAULTY_CPU_CHECK
SETTABLE_FLAGS equ 0x8000
%else
SETTABLE_FLAGS equ 0x7000
%endif

STARTER_MAGIC    equ 0x5356     ; checked by the boot sector
BPB              equ 0x7C00
STACK_TOP        equ 0x3000
FAT_BUFFER       equ 0x3000
FAT_BUFFER_MAX   equ 36         ; sectors: a 2.88 MB floppy's track
DATA_BUFFER      equ 0x8000
DATA_BUFFER_MAX  equ 64
DISK_BLOCK       equ 32         ; sectors a disk read takes at most
ENV_SEGMENT      equ 0x0FF0
COM_SEGMENT      equ 0x1000
COM_MAX_BYTES    equ 0xFE00
FILE_BASE        equ 0x20000
EXTENDED_BASE    equ 0x100000
MIN_MEMORY_KIB   equ 160        ; this, VULM.COM's block, some file room
MAX_FIRMWARE     equ 9          ; files the menu offers (keys 1-9)
HANDLES          equ 4          ; files open at a time
FIRST_HANDLE     equ 5          ; as DOS numbers them after its five

; BPB fields
BPB_BYTES_PER_SECTOR equ BPB + 0x0B
BPB_SECTORS_PER_CLUSTER equ BPB + 0x0D
BPB_RESERVED     equ BPB + 0x0E
BPB_FATS         equ BPB + 0x10
BPB_ROOT_ENTRIES equ BPB + 0x11
BPB_TOTAL16      equ BPB + 0x13
BPB_SECTORS_PER_FAT equ BPB + 0x16
BPB_SPT          equ BPB + 0x18
BPB_HEADS        equ BPB + 0x1A
BPB_HIDDEN       equ BPB + 0x1C
BPB_TOTAL32      equ BPB + 0x20

start:
  jmp short entry
  dw STARTER_MAGIC

; ---- Start (8086 code until the CPU is known) --------------------------------

entry:
  cli
  xor ax, ax
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov sp, STACK_TOP
  sti
  cld
  mov di, bss_start
  mov cx, bss_end - bss_start
  rep stosb
  mov [drive], dl
  ; The screen cleared in the mode the BIOS set: colour text, or the
  ; monochrome adapter's.
  mov ah, 0x0F
  int 0x10
  cmp al, 7
  je .mode
  mov al, 3
.mode:
  xor ah, ah
  int 0x10
  mov si, text_title
  call print
  call check_cpu

; ---- From here on a 386 ------------------------------------------------------------
cpu 386
  call check_memory
  call start_disk
  call start_fat
  call scan_root
  call choose_firmware
  call check_room
  mov si, text_loading
  call print
  mov si, [chosen]
  call print_name
  mov si, text_loading_end
  call print

  ; The firmware file first: VULM.COM's block is its staging area for
  ; extended memory until then.
  mov bx, [chosen]
  mov eax, 0
  mov ax, [bx + FW_CLUSTER]
  mov ecx, [bx + FW_SIZE]
  mov word [store], store_firmware
  call load_file
  mov eax, 0
  mov ax, [com_cluster]
  mov ecx, [com_size]
  mov word [store], store_com
  call load_file

  call build_psp
  ; VULM.COM starts on a clear screen, as from a DOS prompt after CLS.
  mov ah, 0x0F
  int 0x10
  xor ah, ah
  int 0x10
  cli
  mov word [0x21 * 4], int21
  mov word [0x21 * 4 + 2], 0
  mov word [0x20 * 4], int20
  mov word [0x20 * 4 + 2], 0
  ; As DOS starts a .COM: every segment register at the PSP, SP at the
  ; top of its segment with a zero word (a return reaches int 20h at PSP:0).
  mov ax, COM_SEGMENT
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov sp, 0xFFFE
  mov word [ss:0xFFFE], 0
  sti
  push word COM_SEGMENT
  push word 0x0100
  xor eax, eax
  xor ebx, ebx
  xor ecx, ecx
  xor edx, edx
  xor esi, esi
  xor edi, edi
  xor ebp, ebp
  mov dx, COM_SEGMENT
  retf

cpu 8086
; On an 8086, 8088 or 80186 bits 12-15 of FLAGS stay set; on a 286 in real
; mode bits 12-14 stay clear; a 386 lets them be set.
check_cpu:
  pushf
  pop ax
  mov cx, ax
  and ax, 0x0FFF
  push ax
  popf
  pushf
  pop ax
  and ax, 0xF000
  cmp ax, 0xF000
  je .is_8086
  mov ax, cx
  or ax, SETTABLE_FLAGS
  push ax
  popf
  pushf
  pop ax
  push cx
  popf
  test ax, SETTABLE_FLAGS
  jz .is_286
  ret
.is_8086:
  mov si, text_cpu_8086
  jmp stop
.is_286:
  mov si, text_cpu_286
  jmp stop

; Prints the text at SI (ends at 0), in segment 0.
print:
  push ax
  push si
.next:
  lodsb
  test al, al
  jz .end
  call print_char
  jmp .next
.end:
  pop si
  pop ax
  ret

; AL through the BIOS teletype, on the active page.
print_char:
  push ax
  push bx
  push ds
  xor bx, bx
  mov ds, bx
  mov bh, [0x0462]
  mov bl, 0x07
  mov ah, 0x0E
  int 0x10
  pop ds
  pop bx
  pop ax
  ret

; The message at SI, then a key restarts the PC. DS = 0. A key typed
; before (the one that stopped VULM.COM, say) is dropped from the BIOS's
; buffer first, so that the message stays until a key is pressed for it.
stop:
  call print
  mov si, text_key_restarts
  call print
  cli
  mov ax, [0x041C]             ; the buffer's tail becomes its head
  mov [0x041A], ax
  sti
  xor ah, ah
  int 0x16
restart:
  xor ax, ax
  mov ds, ax
  mov word [0x0472], 0x1234    ; warm start: no memory test
  ; The keyboard controller's reset line, as AT BIOSes restart; the
  ; reset vector where that did nothing.
  mov cx, 0xFFFF
.wait:
  in al, 0x64
  test al, 2
  loopnz .wait
  mov al, 0xFE
  out 0x64, al
  mov cx, 0xFFFF
.settle:
  loop .settle
  jmp 0xFFFF:0x0000

cpu 386

; EAX in decimal.
print_decimal:
  pushad
  mov ebx, 10
  xor cx, cx
.divide:
  xor edx, edx
  div ebx
  push dx
  inc cx
  test eax, eax
  jnz .divide
.digit:
  pop ax
  add al, '0'
  call print_char
  loop .digit
  popad
  ret

; AL as two hex digits.
print_hex:
  push ax
  push cx
  mov cx, 2
  mov ah, al
.digit:
  rol ah, 4
  mov al, ah
  and al, 0x0F
  add al, '0'
  cmp al, '9'
  jbe .show
  add al, 'A' - '0' - 10
.show:
  call print_char
  loop .digit
  pop cx
  pop ax
  ret

; The 8.3 name at SI (11 bytes, padded with spaces) as NAME.EXT.
print_name:
  push ax
  push cx
  push si
  mov cx, 8
.stem:
  lodsb
  cmp al, ' '
  je .skip
  call print_char
.skip:
  loop .stem
  cmp byte [si], ' '
  je .end
  mov al, '.'
  call print_char
  mov cx, 3
.extension:
  lodsb
  cmp al, ' '
  je .end
  call print_char
  loop .extension
.end:
  pop si
  pop cx
  pop ax
  ret

; ---- Memory ----------------------------------------------------------------------

check_memory:
  int 0x12
  cmp ax, 640
  jbe .below
  mov ax, 640
.below:
  movzx eax, ax
  cmp eax, MIN_MEMORY_KIB
  jae .enough
  mov si, text_memory_1
  call print
  call print_decimal
  mov si, text_memory_2
  call print
  mov eax, MIN_MEMORY_KIB
  call print_decimal
  mov si, text_memory_3
  jmp stop
.enough:
  mov [top_segment], ax
  shl word [top_segment], 6    ; KiB in paragraphs
  shl eax, 10
  sub eax, FILE_BASE
  and eax, ~511
  mov [conventional_room], eax
  mov ah, 0x88
  int 0x15
  jc .no_extended
  movzx eax, ax
  shl eax, 10
  mov [extended_room], eax
.no_extended:
  ret

; ---- Disk reads --------------------------------------------------------------------
; Two block buffers, each caching the last block it read: one for the FAT
; and the root directory, one for file data, so that walking a file's
; chain does not read the same track again for every cluster. A block is
; a floppy's track (by the BPB's geometry), a piece of a track for a disk
; read through CHS, or DISK_BLOCK sectors through EDD.

; slot layout
SLOT_START  equ 0   ; dword: first LBA cached
SLOT_COUNT  equ 4   ; word: sectors cached (0: none)
SLOT_BUFFER equ 6   ; word: the buffer's offset in segment 0
SLOT_MAX    equ 8   ; word: sectors the buffer holds

start_disk:
  mov word [fat_slot + SLOT_BUFFER], FAT_BUFFER
  mov word [fat_slot + SLOT_MAX], FAT_BUFFER_MAX
  mov word [data_slot + SLOT_BUFFER], DATA_BUFFER
  mov word [data_slot + SLOT_MAX], DATA_BUFFER_MAX
  mov dl, [drive]
  test dl, 0x80
  jnz .disk
  ; A floppy (or a CD's emulated one): its BPB's geometry, whole tracks.
  mov ax, [BPB_SPT]
  mov bx, [BPB_HEADS]
  test ax, ax
  jz .bad_geometry
  cmp ax, FAT_BUFFER_MAX
  ja .bad_geometry
  test bx, bx
  jz .bad_geometry
  cmp bx, 255
  ja .bad_geometry
  mov [spt], ax
  mov [heads], bx
  mov [block], ax
  ret
.disk:
  mov ah, 0x41
  mov bx, 0x55AA
  int 0x13
  jc .chs
  cmp bx, 0xAA55
  jne .chs
  test cl, 1
  jz .chs
  mov byte [use_edd], 1
  mov word [block], DISK_BLOCK
  ret
.chs:
  mov ah, 0x08
  mov dl, [drive]
  xor di, di
  int 0x13
  jc .bad_geometry
  and cx, 0x3F
  jz .bad_geometry
  mov [spt], cx
  movzx ax, dh
  inc ax
  mov [heads], ax
  cmp cx, DISK_BLOCK
  jbe .track
  mov cx, DISK_BLOCK
.track:
  mov [block], cx
  ret
.bad_geometry:
  mov si, text_geometry
  jmp stop

; Sector EAX (absolute) through the slot at BX: SI = its 512 bytes in
; segment 0. Keeps the other registers.
read_sector:
  push eax
  push ecx
  push edx
  push edi
  cmp eax, [volume_end]
  jae .beyond
  mov edx, eax
  sub edx, [bx + SLOT_START]
  jb .load
  movzx ecx, word [bx + SLOT_COUNT]
  cmp edx, ecx
  jb .cached
.load:
  push eax
  movzx ecx, word [block]
  cmp byte [use_edd], 0
  je .chs_block
  ; EDD: blocks aligned on their size
  xor edx, edx
  div ecx
  mul ecx
  jmp .clamp
.chs_block:
  ; CHS: within one track, from its start in pieces of the block
  movzx ecx, word [spt]
  xor edx, edx
  div ecx
  mul ecx                      ; EAX = the track's first sector
  mov edi, eax
  mov eax, [esp]
  sub eax, edi
  movzx ecx, word [block]
  xor edx, edx
  div ecx
  mul ecx
  add eax, edi                 ; the piece's first sector
  movzx ecx, word [spt]
  add ecx, edi                 ; the track's end
  sub ecx, eax
  cmp cx, [block]
  jbe .counted
  mov cx, [block]
  jmp .counted
.clamp:
  movzx ecx, word [block]
.counted:
  mov edx, [volume_end]
  sub edx, eax
  cmp edx, ecx
  jae .fits
  mov ecx, edx
.fits:
  mov word [bx + SLOT_COUNT], 0
  call read_block
  mov [bx + SLOT_START], eax
  mov [bx + SLOT_COUNT], cx
  pop eax
  mov edx, eax
  sub edx, [bx + SLOT_START]
.cached:
  shl dx, 9
  add dx, [bx + SLOT_BUFFER]
  mov si, dx
  pop edi
  pop edx
  pop ecx
  pop eax
  ret
.beyond:
  mov si, text_fs_beyond
  jmp fs_damaged

; Reads CX sectors from EAX (absolute) into the slot BX's buffer: four
; tries, a reset between them, as floppies need.
read_block:
  pushad
  mov bp, 4
.try:
  cmp byte [use_edd], 0
  je .chs
  mov si, dap
  mov word [si], 16
  mov [si + 2], cx
  mov di, [bx + SLOT_BUFFER]
  mov [si + 4], di
  mov word [si + 6], 0
  mov [si + 8], eax
  mov dword [si + 12], 0
  push eax
  mov ah, 0x42
  mov dl, [drive]
  int 0x13
  mov [bios_error], ah
  pop eax
  jmp .done
.chs:
  push eax
  push ebx
  push ecx
  mov di, [bx + SLOT_BUFFER]
  mov [chs_count], cl
  movzx ebx, word [spt]
  xor edx, edx
  div ebx
  inc dx
  mov cl, dl                   ; sector, 1-based
  movzx ebx, word [heads]
  xor edx, edx
  div ebx                      ; EAX = cylinder, DX = head
  cmp eax, 1023
  ja .out_of_reach
  mov dh, dl
  mov ch, al
  shl ah, 6
  or cl, ah                    ; cylinder bits 8-9 in CL bits 6-7
  mov dl, [drive]
  mov bx, di
  mov al, [chs_count]
  mov ah, 0x02
  int 0x13
  mov [bios_error], ah
  pop ecx
  pop ebx
  pop eax
.done:
  jnc .read
  dec bp
  jz .failed
  push eax
  xor ah, ah
  mov dl, [drive]
  int 0x13
  pop eax
  jmp .try
.read:
  popad
  ret
.out_of_reach:
  mov si, text_chs_reach
  jmp stop
.failed:
  mov si, text_read_error
  call print
  call print_decimal
  mov si, text_read_error_2
  call print
  mov al, [bios_error]
  call print_hex
  mov si, text_read_error_3
  call print
  call print_bios_error
  mov si, text_period
  jmp stop

; The BIOS's error in [bios_error], in words.
print_bios_error:
  mov al, [bios_error]
  mov si, bios_errors
  call find_words
  jnc print
  mov si, text_bios_unknown
  jmp print

; SI = a table of texts by code (its count, then for each a code byte, the
; text and 0): SI = the text for code AL, CF clear; CF set when it has none.
find_words:
  push cx
  mov cl, [si]
  inc si
.find:
  test cl, cl
  jz .none
  cmp [si], al
  je .found
.skip:
  inc si
  cmp byte [si], 0
  jne .skip
  inc si
  dec cl
  jmp .find
.found:
  inc si
  pop cx
  clc
  ret
.none:
  pop cx
  stc
  ret

; ---- The FAT volume ---------------------------------------------------------------

start_fat:
  cmp word [BPB_BYTES_PER_SECTOR], 512
  jne .sector_size
  movzx eax, byte [BPB_SECTORS_PER_CLUSTER]
  test eax, eax
  jz .bpb
  lea edx, [eax - 1]
  test eax, edx
  jnz .bpb                     ; not a power of two
  mov [sectors_per_cluster], eax
  movzx eax, word [BPB_RESERVED]
  test eax, eax
  jz .bpb
  mov edi, eax                 ; EDI: sectors before the data, summed
  movzx eax, byte [BPB_FATS]
  test eax, eax
  jz .bpb
  movzx ecx, word [BPB_SECTORS_PER_FAT]
  test ecx, ecx
  jz .bpb
  mov [sectors_per_fat], ecx
  mul ecx
  mov ebx, [BPB_HIDDEN]
  add ebx, edi
  mov [fat_start], ebx         ; the first FAT
  add edi, eax
  add ebx, eax
  mov [root_start], ebx
  movzx eax, word [BPB_ROOT_ENTRIES]
  test eax, eax
  jz .bpb
  add eax, 15
  shr eax, 4
  mov [root_sectors], eax
  add edi, eax
  add ebx, eax
  mov [data_start], ebx
  movzx eax, word [BPB_TOTAL16]
  test eax, eax
  jnz .total
  mov eax, [BPB_TOTAL32]
.total:
  mov edx, [BPB_HIDDEN]
  add edx, eax
  jc .bpb
  mov [volume_end], edx
  sub eax, edi
  jbe .bpb                     ; nothing left for data
  xor edx, edx
  div dword [sectors_per_cluster]
  test eax, eax
  jz .bpb
  mov [clusters], eax
  cmp eax, 65525
  jae .fat32
  ; The FAT must hold an entry for every cluster.
  add eax, 2
  cmp eax, 4085 + 2
  jb .fat12
  mov byte [fat16], 1
  shl eax, 1
  jmp .size
.fat12:
  lea eax, [eax + eax * 2 + 1]
  shr eax, 1
.size:
  mov edx, [sectors_per_fat]
  shl edx, 9
  cmp eax, edx
  ja .bpb
  ret
.sector_size:
  mov si, text_fs_sector_size
  jmp fs_damaged
.fat32:
  mov si, text_fs_fat32
  jmp fs_damaged
.bpb:
  mov si, text_fs_bpb
fs_damaged:
  push si
  mov si, text_fs_damaged
  call print
  pop si
  call print
  mov si, text_period
  jmp stop

; The FAT's entry for cluster EAX: EAX = the next cluster; CF set at the
; chain's end. A free, reserved or bad entry, or one past the last
; cluster, is damage.
next_cluster:
  push ebx
  push esi
  mov ebx, eax
  cmp byte [fat16], 0
  jne .fat16
  shr ebx, 1
  add ebx, eax                 ; 1.5 bytes an entry
  call fat_word
  test al, 1
  jz .even
  shr si, 4
  jmp .twelve
.even:
  and si, 0x0FFF
.twelve:
  cmp si, 0x0FF8
  jae .end
  jmp .check
.fat16:
  shl ebx, 1
  call fat_word
  cmp si, 0xFFF8
  jae .end
.check:
  movzx eax, si
  call check_cluster
  jc .damaged
  pop esi
  pop ebx
  ret
.end:
  stc
  pop esi
  pop ebx
  ret
.damaged:
  mov si, text_fs_chain
  jmp fs_damaged

; SI = the FAT's word at byte EBX (the two bytes may lie in two sectors).
fat_word:
  push eax
  push bx
  push ebx
  call fat_byte
  mov [fat_low], al
  pop ebx
  inc ebx
  call fat_byte
  mov ah, al
  mov al, [fat_low]
  mov si, ax
  pop bx
  pop eax
  ret

; AL = the FAT's byte at EBX.
fat_byte:
  push bx
  push si
  push eax
  mov eax, ebx
  shr eax, 9
  add eax, [fat_start]
  and bx, 511
  push bx
  mov bx, fat_slot
  call read_sector
  pop bx
  mov al, [si + bx]
  mov [fat_low + 1], al
  pop eax
  mov al, [fat_low + 1]
  pop si
  pop bx
  ret

; CF set when cluster EAX is none of the volume's (2 to clusters + 1).
check_cluster:
  cmp eax, 2
  jb .outside
  push ebx
  mov ebx, [clusters]
  inc ebx
  cmp ebx, eax
  pop ebx
  ret
.outside:
  stc
  ret

; The first sector of cluster EAX: EAX.
cluster_sector:
  push edx
  sub eax, 2
  mul dword [sectors_per_cluster]
  add eax, [data_start]
  pop edx
  ret

; ---- The root directory -------------------------------------------------------------
; VULM.COM and the firmware files: 8.3 names ending in .VRD. A file whose
; long name is not its 8.3 name is one the starter cannot offer: VULM.COM
; opens the file by the name the operator typed, which is its 8.3 name.

FW_NAME    equ 0    ; 11 bytes
FW_CLUSTER equ 12   ; word
FW_SIZE    equ 14   ; dword
FW_VERSION equ 18   ; 4 characters, 0
FW_BYTES   equ 24

DIR_ATTRIBUTES equ 11
DIR_CLUSTER    equ 26
DIR_SIZE       equ 28

scan_root:
  mov ecx, [root_sectors]
  mov eax, [root_start]
.sector:
  push ecx
  push eax
  mov bx, fat_slot
  call read_sector
  mov cx, 16
.entry:
  mov al, [si]
  test al, al
  jz .end                      ; the directory's end
  cmp al, 0xE5
  je .forget                   ; deleted
  mov al, [si + DIR_ATTRIBUTES]
  cmp al, 0x0F
  jne .not_long
  call long_name_part
  jmp .following
.not_long:
  test al, 0x18                ; a volume label or a folder
  jnz .forget
  call found_file
.forget:
  mov byte [long_valid], 0
.following:
  add si, 32
  loop .entry
  pop eax
  pop ecx
  inc eax
  dec ecx
  jnz .sector
  ret
.end:
  pop eax
  pop ecx
  ret

; One part of a long name (the entry at SI): 13 UCS-2 characters, kept as
; bytes (a character beyond Latin-1 shows as '?').
long_name_part:
  pusha
  mov al, [si]
  test al, 0x40                ; the last part, which comes first
  jz .more
  mov byte [long_valid], 1
  mov ah, [si + 13]
  mov [long_checksum], ah
  mov di, long_name
  mov cx, LONG_NAME_BYTES
  push ax
  xor al, al
  rep stosb
  pop ax
.more:
  cmp byte [long_valid], 0
  je .done
  mov ah, [si + 13]
  cmp ah, [long_checksum]
  jne .invalid
  and al, 0x1F
  jz .invalid
  cmp al, LONG_NAME_PARTS
  ja .invalid
  dec al
  mov ah, 13
  mul ah
  mov di, long_name
  add di, ax
  mov bx, long_offsets
  mov cx, 13
.character:
  movzx bp, byte [bx]
  mov ax, [si + bp]
  test ax, ax
  jz .done
  cmp ax, 0xFFFF
  je .done
  test ah, ah
  jz .latin
  mov al, '?'
.latin:
  mov [di], al
  inc di
  inc bx
  loop .character
.done:
  popa
  ret
.invalid:
  mov byte [long_valid], 0
  popa
  ret

; The file at SI (an 8.3 entry): VULM.COM, a firmware file, or a firmware
; file with a long name.
found_file:
  pusha
  mov di, name_vulm_com
  push si
  mov cx, 11
  repe cmpsb
  pop si
  jne .not_com
  mov ax, [si + DIR_CLUSTER]
  mov [com_cluster], ax
  mov eax, [si + DIR_SIZE]
  mov [com_size], eax
  mov byte [com_found], 1
  jmp .done
.not_com:
  cmp word [si + 8], 'VR'
  jne .done
  cmp byte [si + 10], 'D'
  jne .done
  call has_long_name
  jnc .short
  cmp byte [long_found], 0
  jne .done
  mov byte [long_found], 1
  push si
  mov si, long_name
  mov di, long_shown
  mov cx, LONG_NAME_BYTES
  rep movsb
  pop si
  jmp .done
.short:
  movzx ax, byte [firmware_count]
  cmp ax, MAX_FIRMWARE
  jae .done
  inc byte [firmware_count]
  mov bx, FW_BYTES
  mul bx
  add ax, firmware
  mov di, ax
  push si
  mov cx, 11
  rep movsb
  pop si
  mov ax, [si + DIR_CLUSTER]
  mov [di - 11 + FW_CLUSTER], ax
  mov eax, [si + DIR_SIZE]
  mov [di - 11 + FW_SIZE], eax
  sub di, 11
  call read_version
.done:
  popa
  ret

; CF set when the long name collected for the entry at SI belongs to it
; (its checksum) and differs from the 8.3 name, case aside.
has_long_name:
  pusha
  cmp byte [long_valid], 0
  je .none
  ; The checksum of the 8.3 name, as the long name's entries carry it.
  xor al, al
  mov cx, 11
  mov bx, si
.sum:
  ror al, 1
  add al, [bx]
  inc bx
  loop .sum
  cmp al, [long_checksum]
  jne .none
  ; NAME.EXT from the entry, compared with the long name.
  mov di, short_shown
  mov cx, 8
  mov bx, si
.stem:
  mov al, [bx]
  cmp al, ' '
  je .stem_skip
  mov [di], al
  inc di
.stem_skip:
  inc bx
  loop .stem
  cmp byte [si + 8], ' '
  je .shown
  mov byte [di], '.'
  inc di
  mov cx, 3
.extension:
  mov al, [bx]
  cmp al, ' '
  je .shown
  mov [di], al
  inc di
  inc bx
  loop .extension
.shown:
  mov byte [di], 0
  mov si, short_shown
  mov di, long_name
.compare:
  mov al, [si]
  mov ah, [di]
  cmp ah, 'a'
  jb .upper
  cmp ah, 'z'
  ja .upper
  sub ah, 'a' - 'A'
.upper:
  cmp al, ah
  jne .long
  inc si
  inc di
  test al, al
  jnz .compare
.none:
  popa
  clc
  ret
.long:
  popa
  stc
  ret

; The version its header line names (bytes 13-15, as the Linux medium's
; menu shows it: "1.06"), into the record at DI; '?' for a file too short.
read_version:
  pusha
  mov word [di + FW_VERSION], '?'
  cmp dword [di + FW_SIZE], 16
  jb .done
  movzx eax, word [di + FW_CLUSTER]
  call check_cluster
  jc .done
  call cluster_sector
  mov bx, data_slot
  call read_sector
  mov al, [si + 13]
  mov [di + FW_VERSION], al
  mov byte [di + FW_VERSION + 1], '.'
  mov ax, [si + 14]
  mov [di + FW_VERSION + 2], ax
  mov byte [di + FW_VERSION + 4], 0
.done:
  popa
  ret

; ---- The operator's choice ------------------------------------------------------------

choose_firmware:
  cmp byte [com_found], 0
  jne .com_there
  mov si, text_no_com
  jmp stop
.com_there:
  mov al, [firmware_count]
  test al, al
  jnz .some
  cmp byte [long_found], 0
  je .none
  mov si, text_long_1
  call print
  mov si, long_shown
  call print
  mov si, text_long_2
  jmp stop
.none:
  mov si, text_no_firmware
  jmp stop
.some:
  mov word [chosen], firmware
  cmp al, 1
  je .done
  ; Several: the operator picks one.
  mov si, text_menu
  call print
  xor cx, cx
  mov bx, firmware
.list:
  mov si, text_menu_indent
  call print
  mov al, cl
  add al, '1'
  call print_char
  mov si, text_menu_after_key
  call print
  mov si, bx
  call print_name
  mov si, text_menu_version
  call print
  lea si, [bx + FW_VERSION]
  call print
  mov si, text_newline
  call print
  add bx, FW_BYTES
  inc cl
  cmp cl, [firmware_count]
  jb .list
  mov si, text_menu_keys_1
  call print
  mov al, [firmware_count]
  add al, '0'
  call print_char
  mov si, text_menu_keys_2
  call print
.key:
  xor ah, ah
  int 0x16
  cmp al, 'r'
  je restart
  cmp al, 'R'
  je restart
  sub al, '1'
  jb .key
  cmp al, [firmware_count]
  jae .key
  mov ah, FW_BYTES
  mul ah
  add ax, firmware
  mov [chosen], ax
  mov si, text_newline
  call print
.done:
  ret

; The files must fit: VULM.COM in its segment, the firmware file below
; 640 KiB and in extended memory.
check_room:
  mov eax, [com_size]
  test eax, eax
  jz .com_empty
  cmp eax, COM_MAX_BYTES
  ja .com_too_big
  mov bx, [chosen]
  mov eax, [conventional_room]
  add eax, [extended_room]
  cmp [bx + FW_SIZE], eax
  ja .too_big
  ret
.com_empty:
  mov si, text_com_empty
  jmp stop
.com_too_big:
  mov si, text_com_too_big
  jmp stop
.too_big:
  mov al, ' '
  call print_char
  mov si, bx
  call print_name
  mov si, text_room_1
  call print
  mov eax, [bx + FW_SIZE]
  call print_decimal
  mov si, text_room_2
  call print
  mov eax, [conventional_room]
  add eax, [extended_room]
  call print_decimal
  mov si, text_room_3
  call print
  mov eax, [conventional_room]
  shr eax, 10
  call print_decimal
  mov si, text_room_4
  call print
  mov eax, [extended_room]
  shr eax, 10
  call print_decimal
  mov si, text_room_5
  jmp stop

; ---- Loading ---------------------------------------------------------------------

; The file from cluster EAX, ECX bytes long, each sector handed to [store]
; (ESI = its linear address, EDX = its offset in the file, ECX = bytes).
load_file:
  pushad
  mov [file_size], ecx
  xor edx, edx
.cluster:
  cmp edx, [file_size]
  jae .done
  call check_cluster
  jc .damaged
  push eax
  call cluster_sector
  mov ecx, [sectors_per_cluster]
.sector:
  push ecx
  mov bx, data_slot
  call read_sector
  mov ecx, [file_size]
  sub ecx, edx
  cmp ecx, 512
  jbe .part
  mov ecx, 512
.part:
  push eax
  push edx
  push ecx
  movzx esi, si
  call [store]
  pop ecx
  pop edx
  pop eax
  add edx, ecx
  inc eax
  pop ecx
  cmp edx, [file_size]
  jae .last
  loop .sector
.last:
  pop eax
  cmp edx, [file_size]
  jae .done
  call next_cluster
  jnc .cluster
.damaged:
  mov si, text_fs_chain
  jmp fs_damaged
.done:
  popad
  ret

store_com:
  mov edi, COM_SEGMENT * 16 + 0x100
  add edi, edx
  jmp copy_linear

; Below 640 KiB while there is room, else through the staging area to
; extended memory, 64 KiB at a time (and the last piece at the file's end).
store_firmware:
  cmp edx, [conventional_room]
  jae .extended
  mov edi, FILE_BASE
  add edi, edx
  jmp copy_linear
.extended:
  sub edx, [conventional_room]
  push edx
  mov edi, edx
  and edi, 0xFFFF
  add edi, COM_SEGMENT * 16
  call copy_linear
  pop edx
  lea eax, [edx + ecx]         ; the staged bytes' end, in extended memory
  mov ebx, [conventional_room]
  add ebx, eax
  cmp ebx, [file_size]
  je .flush
  test ax, ax
  jnz .staged
.flush:
  ; AX = bytes staged (0: all 64 KiB)
  mov esi, COM_SEGMENT * 16
  mov edi, eax
  dec edi
  and edi, ~0xFFFF
  add edi, EXTENDED_BASE
  movzx ecx, ax
  test cx, cx
  jnz .words
  mov ecx, 0x10000
.words:
  inc ecx
  shr ecx, 1
  call copy_extended
.staged:
  ret

; Copies ECX bytes from linear ESI to linear EDI, both below 1 MiB.
copy_linear:
  pushad
  push ds
  push es
  mov eax, esi
  shr eax, 4
  mov ds, ax
  and si, 15
  mov eax, edi
  shr eax, 4
  mov es, ax
  and di, 15
  cld
  rep movsb
  pop es
  pop ds
  popad
  ret

; Copies ECX words from linear ESI to linear EDI through int 15h AH=87h,
; which reaches memory above 1 MiB; at most 32 K words.
copy_extended:
  pushad
  push es
  mov eax, esi
  mov bx, gdt + 0x10           ; the source
  call describe
  mov eax, edi
  mov bx, gdt + 0x18           ; the destination
  call describe
  xor ax, ax
  mov es, ax
  mov si, gdt
  mov ah, 0x87
  int 0x15
  pop es
  jc .failed
  test ah, ah
  jnz .failed
  popad
  ret
.failed:
  xor bx, bx
  mov ds, bx
  mov [bios_error], ah
  mov si, text_extended_failed
  call print
  mov al, [bios_error]
  call print_hex
  mov si, text_extended_failed_2
  jmp stop

; The descriptor at BX: 64 KiB of data at linear EAX (base bits 0-23 in
; bytes 2-4, 24-31 in byte 7), present and writable.
describe:
  mov word [bx], 0xFFFF
  mov [bx + 2], eax
  mov byte [bx + 5], 0x93
  mov byte [bx + 6], 0
  shr eax, 24
  mov [bx + 7], al
  ret

; ---- The PSP, as DOS builds it for a .COM ------------------------------------------

build_psp:
  push es
  mov ax, COM_SEGMENT
  mov es, ax
  xor di, di
  mov cx, 0x100
  xor al, al
  rep stosb
  mov word [es:0x00], 0x20CD   ; int 20h
  ; The top of memory, as DOS gives a .COM all of it (the firmware file's
  ; copy lies there, which VULM.COM never allocates).
  mov ax, [top_segment]
  mov [es:0x02], ax
  ; Where DOS would return to and its break and error handlers, as the
  ; vectors hold them now.
  mov eax, [0x22 * 4]
  mov [es:0x0A], eax
  mov eax, [0x23 * 4]
  mov [es:0x0E], eax
  mov eax, [0x24 * 4]
  mov [es:0x12], eax
  mov word [es:0x16], COM_SEGMENT   ; its own parent, as the first program
  ; The handle table: 0-2 the console, 3 AUX, 4 PRN, the rest closed.
  mov dword [es:0x18], 0x00010101
  mov byte [es:0x1C], 0x02
  mov di, 0x1D
  mov cx, 15
  mov al, 0xFF
  rep stosb
  mov word [es:0x2C], ENV_SEGMENT
  mov word [es:0x32], 20
  mov word [es:0x34], 0x18
  mov word [es:0x36], COM_SEGMENT
  mov word [es:0x50], 0x21CD   ; int 21h, retf
  mov byte [es:0x52], 0xCB
  ; FCB 1 from the first word, FCB 2 empty.
  mov di, 0x5D
  mov cx, 11
  mov al, ' '
  rep stosb
  mov di, 0x6D
  mov cx, 11
  rep stosb
  mov si, [chosen]
  mov di, 0x5D
  mov cx, 8
  rep movsb
  ; The command tail: " V106" and a carriage return.
  mov si, [chosen]
  mov di, 0x81
  mov byte [es:di], ' '
  inc di
  mov cx, 8
.tail:
  lodsb
  cmp al, ' '
  je .tail_end
  stosb
  loop .tail
.tail_end:
  mov ax, di
  sub ax, 0x81
  mov [es:0x80], al
  mov byte [es:di], 0x0D
  ; The environment: empty, then the program's name, as DOS 3 and later.
  mov ax, ENV_SEGMENT
  mov es, ax
  xor di, di
  mov si, environment
  mov cx, environment_end - environment
  rep movsb
  pop es
  ret

; ---- DOS services for VULM.COM ----------------------------------------------------
; Exactly the int 21h calls VULM.COM makes; any other stops the run with a
; message that names it. The caller's registers sit on its own stack:

F_EBX   equ 16
F_EDX   equ 20
F_ECX   equ 24
F_EAX   equ 28
F_ES    equ 32
F_DS    equ 34
F_FLAGS equ 40

; handle layout
H_OPEN     equ 0   ; byte
H_POSITION equ 2   ; dword
H_BYTES    equ 6

int21:
  sti
  push ds
  push es
  pushad
  mov bp, sp
  xor ax, ax
  mov ds, ax
  mov es, ax
  cld
  mov ax, [bp + F_EAX]
  cmp ah, 0x09
  je service_print
  cmp ah, 0x25
  je service_set_vector
  cmp ah, 0x35
  je service_get_vector
  cmp ah, 0x3D
  je service_open
  cmp ah, 0x3E
  je service_close
  cmp ah, 0x3F
  je service_read
  cmp ah, 0x40
  je service_write
  cmp ah, 0x42
  je service_seek
  cmp ax, 0x4400
  je service_device_information
  cmp ah, 0x4C
  je service_exit
  jmp service_not_offered

service_ok:
  and byte [bp + F_FLAGS], 0xFE
service_return:
  popad
  pop es
  pop ds
  iret
; AX = DOS's error code
service_error:
  mov [bp + F_EAX], ax
  or byte [bp + F_FLAGS], 1
  jmp service_return

; 09h: the text at DS:DX up to '$' (at most 4 KiB: never a runaway).
service_print:
  mov fs, [bp + F_DS]
  mov si, [bp + F_EDX]
  mov cx, 4096
.next:
  mov al, [fs:si]
  cmp al, '$'
  je .end
  call print_char
  inc si
  loop .next
.end:
  mov byte [bp + F_EAX], '$'
  jmp service_return

; 25h: vector AL = DS:DX.
service_set_vector:
  movzx bx, al
  shl bx, 2
  mov dx, [bp + F_EDX]
  mov cx, [bp + F_DS]
  cli
  mov [bx], dx
  mov [bx + 2], cx
  sti
  jmp service_return

; 35h: ES:BX = vector AL.
service_get_vector:
  movzx bx, al
  shl bx, 2
  mov dx, [bx]
  mov cx, [bx + 2]
  mov [bp + F_EBX], dx
  mov [bp + F_ES], cx
  jmp service_return

; 3Dh: opens the firmware file (read only: the medium is never written).
service_open:
  test al, 7
  jz .read_only
  mov ax, 5                    ; access denied
  jmp service_error
.read_only:
  ; The name at DS:DX as 11 bytes of an 8.3 entry.
  mov fs, [bp + F_DS]
  mov si, [bp + F_EDX]
  mov di, open_name
  mov cx, 11
  mov al, ' '
  rep stosb
  cmp byte [fs:si + 1], ':'    ; a drive: the medium is the only one
  jne .folder
  add si, 2
.folder:
  mov al, [fs:si]
  cmp al, '\'
  je .skip_folder
  cmp al, '/'
  jne .name
.skip_folder:
  inc si
.name:
  mov di, open_name
  mov cx, 8
.stem:
  mov al, [fs:si]
  test al, al
  jz .compare
  inc si
  cmp al, '.'
  je .extension
  jcxz .not_found
  call upper_case
  mov [di], al
  inc di
  dec cx
  jmp .stem
.extension:
  mov di, open_name + 8
  mov cx, 3
.extension_next:
  mov al, [fs:si]
  test al, al
  jz .compare
  inc si
  jcxz .not_found
  call upper_case
  mov [di], al
  inc di
  dec cx
  jmp .extension_next
.compare:
  mov si, open_name
  mov di, [chosen]
  mov cx, 11
  repe cmpsb
  jne .not_found
  mov bx, handles
  mov cx, HANDLES
  mov dx, FIRST_HANDLE
.free:
  cmp byte [bx + H_OPEN], 0
  je .open
  add bx, H_BYTES
  inc dx
  loop .free
  mov ax, 4                    ; too many open files
  jmp service_error
.open:
  mov byte [bx + H_OPEN], 1
  mov dword [bx + H_POSITION], 0
  mov [bp + F_EAX], dx
  jmp service_ok
.not_found:
  mov ax, 2                    ; file not found
  jmp service_error

; AL in upper case
upper_case:
  cmp al, 'a'
  jb .done
  cmp al, 'z'
  ja .done
  sub al, 'a' - 'A'
.done:
  ret

; BX = the open handle [bp + F_EBX]'s record; CF set when none.
find_handle:
  mov bx, [bp + F_EBX]
  sub bx, FIRST_HANDLE
  jb .none
  cmp bx, HANDLES
  jae .none
  imul bx, H_BYTES
  add bx, handles
  cmp byte [bx + H_OPEN], 0
  je .none
  clc
  ret
.none:
  stc
  ret

; 3Eh
service_close:
  call find_handle
  jc invalid_handle
  mov byte [bx + H_OPEN], 0
  jmp service_ok
invalid_handle:
  mov ax, 6
  jmp service_error

; 3Fh: CX bytes to DS:DX from the file in memory.
service_read:
  call find_handle
  jc invalid_handle
  movzx ecx, word [bp + F_ECX]
  mov si, [chosen]
  mov eax, [si + FW_SIZE]
  sub eax, [bx + H_POSITION]
  jbe .none
  cmp ecx, eax
  jbe .counted
  mov ecx, eax
  jmp .counted
.none:
  xor ecx, ecx
.counted:
  mov [read_count], ecx
  movzx edi, word [bp + F_DS]
  shl edi, 4
  movzx eax, word [bp + F_EDX]
  add edi, eax                 ; EDI: where the next byte goes
  mov edx, [bx + H_POSITION]   ; EDX: the file offset
.next:
  test ecx, ecx
  jz .done
  push ecx
  cmp ecx, 512                 ; a piece at a time
  jbe .piece
  mov ecx, 512
.piece:
  cmp edx, [conventional_room]
  jae .extended
  mov eax, [conventional_room]
  sub eax, edx
  cmp ecx, eax
  jbe .below
  mov ecx, eax
.below:
  lea esi, [edx + FILE_BASE]
  call copy_linear
  jmp .copied
.extended:
  ; int 15h AH=87h moves words: the even span around the piece, through
  ; the bounce buffer.
  push edi
  push ecx
  mov esi, edx
  sub esi, [conventional_room]
  mov eax, esi
  and esi, ~1
  and eax, 1                   ; EAX: the piece's offset in the span
  push eax
  add ecx, eax
  inc ecx
  shr ecx, 1
  add esi, EXTENDED_BASE
  mov edi, bounce
  call copy_extended
  pop eax
  pop ecx
  pop edi
  lea esi, [eax + bounce]
  call copy_linear
.copied:
  add edi, ecx
  add edx, ecx
  mov eax, ecx
  pop ecx
  sub ecx, eax
  jmp .next
.done:
  mov [bx + H_POSITION], edx
  mov eax, [read_count]
  mov [bp + F_EAX], ax
  jmp service_ok

; 40h: the console's handles write to the screen; the medium's files are
; read only.
service_write:
  mov bx, [bp + F_EBX]
  cmp bx, 2
  jbe .console
  call find_handle
  jc invalid_handle
  mov ax, 5                    ; access denied
  jmp service_error
.console:
  mov fs, [bp + F_DS]
  mov si, [bp + F_EDX]
  mov cx, [bp + F_ECX]
  mov [bp + F_EAX], cx
  jcxz .done
.next:
  mov al, [fs:si]
  call print_char
  inc si
  loop .next
.done:
  jmp service_ok

; 42h: moves the file pointer (AL: from the start, here, the end).
service_seek:
  call find_handle
  jc invalid_handle
  mov eax, [bp + F_ECX - 2]    ; CX:DX
  mov ax, [bp + F_EDX]
  mov cl, [bp + F_EAX]
  cmp cl, 0
  je .from_start
  cmp cl, 1
  je .from_here
  cmp cl, 2
  je .from_end
  mov ax, 1                    ; invalid function
  jmp service_error
.from_here:
  add eax, [bx + H_POSITION]
  jmp .from_start
.from_end:
  mov si, [chosen]
  add eax, [si + FW_SIZE]
.from_start:
  mov [bx + H_POSITION], eax
  mov [bp + F_EAX], ax
  shr eax, 16
  mov [bp + F_EDX], ax
  jmp service_ok

; 4400h: device information. The console's handles are the console device
; (standard input and output, not at the end of a file); an open file is
; one on drive A: not written to.
service_device_information:
  mov bx, [bp + F_EBX]
  mov dx, 0x80D3
  cmp bx, 2
  jbe .known
  mov dx, 0x80C0
  cmp bx, 4
  jbe .known
  call find_handle
  jc invalid_handle
  mov dx, 0x0040
.known:
  mov [bp + F_EDX], dx
  mov [bp + F_EAX], dx
  jmp service_ok

; 4Ch: VULM.COM has ended with status AL.
service_exit:
  cli
  xor bx, bx
  mov ss, bx
  mov sp, STACK_TOP
  sti
  mov [exit_status], al
  call clear_bottom
  mov si, text_ended
  call print
  movzx eax, byte [exit_status]
  call print_decimal
  mov si, text_ended_2
  call print
  mov al, [exit_status]
  mov si, end_words
  call find_words
  jnc .show
  mov si, end_words_other
.show:
  call print
  mov si, text_period
  jmp stop

; Any other call: named, and the run stops.
service_not_offered:
  mov [bp + F_EAX], ax
  cli
  xor bx, bx
  mov ss, bx
  mov sp, STACK_TOP
  sti
  mov [not_offered], ax
  call clear_bottom
  mov si, text_not_offered
  call print
  mov al, [not_offered + 1]
  call print_hex
  mov si, text_not_offered_al
  call print
  mov al, [not_offered]
  call print_hex
  mov si, text_not_offered_2
  jmp stop

; int 20h, which DOS programs may end with and VULM.COM does not.
int20:
  xor ax, ax
  mov ds, ax
  cli
  mov ss, ax
  mov sp, STACK_TOP
  sti
  call clear_bottom
  mov si, text_int20
  jmp stop

; The screen's last rows cleared (light grey on black), the cursor at their
; top: what VULM.COM's last screen showed stays above the end words.
BOTTOM_ROW equ 18
clear_bottom:
  pusha
  push es
  mov ax, 0xB800
  cmp word [0x0463], 0x3B4     ; the monochrome adapter's CRTC
  jne .colour
  mov ax, 0xB000
.colour:
  mov es, ax
  mov di, [0x044E]             ; the active page's start
  add di, BOTTOM_ROW * 160
  mov cx, (25 - BOTTOM_ROW) * 80
  mov ax, 0x0720
  rep stosw
  pop es
  mov ah, 0x02
  mov bh, [0x0462]
  mov dx, BOTTOM_ROW << 8
  int 0x10
  popa
  ret

; ---- Data ---------------------------------------------------------------------------

%defstr VERSION_TEXT VERSION
text_title db ` vulm starter `, VERSION_TEXT, `: VULM.COM with no DOS, for TALMERO ATAPI CD-ROM drives\r\n\r\n`, 0
text_key_restarts db `\r\n Press a key to restart the PC.`, 0
text_newline db `\r\n`, 0
text_period db `.\r\n`, 0
text_cpu_8086 db ` VULM.COM needs a 386 or later: this PC has an 8086, 8088 or 80186.\r\n`, 0
text_cpu_286 db ` VULM.COM needs a 386 or later: this PC has a 286.\r\n`, 0
text_memory_1 db ` This PC has `, 0
text_memory_2 db ` KiB of memory below 640 KiB:\r\n the starter and VULM.COM need `, 0
text_memory_3 db ` KiB.\r\n`, 0
text_geometry db ` The BIOS gives no usable geometry for the boot medium (sectors per track,\r\n heads): it cannot be read.\r\n`, 0
text_read_error db ` The boot medium could not be read at sector `, 0
text_read_error_2 db `:\r\n the BIOS said error `, 0
text_read_error_3 db `h, `, 0
text_chs_reach db ` The boot medium's files lie beyond what this BIOS can read (cylinder 1023).\r\n`, 0
text_bios_unknown db `an error this starter has no words for`, 0
text_fs_damaged db ` The file system on the boot medium is damaged:\r\n `, 0
text_fs_sector_size db `its sectors are not 512 bytes`, 0
text_fs_bpb db `its boot sector's figures (BPB) do not add up`, 0
text_fs_fat32 db `it is FAT32, and the starter reads FAT12 and FAT16`, 0
text_fs_chain db `a file's cluster chain leaves the volume or ends before the file does`, 0
text_fs_beyond db `a file lies beyond the end of the volume`, 0
text_no_com db ` VULM.COM is not on the boot medium: copy it to its top folder (vulm-mkboot\r\n puts it there).\r\n`, 0
text_com_empty db ` VULM.COM on the boot medium is empty: copy it again.\r\n`, 0
text_com_too_big db ` VULM.COM on the boot medium is too big for a .COM program: copy it again.\r\n`, 0
text_no_firmware db ` No firmware file on the boot medium: copy the firmware file for your drive to\r\n its top folder, with an 8.3 name ending in .VRD (V106.VRD).\r\n`, 0
text_long_1 db ` The firmware file "`, 0
text_long_2 db `" has a long name only. VULM.COM opens\r\n the file by its 8.3 name: rename it to at most eight letters or digits, a point\r\n and VRD (V106.VRD).\r\n`, 0
text_menu db ` Firmware files on this medium:\r\n`, 0
text_menu_indent db `  `, 0
text_menu_after_key db `) `, 0
text_menu_version db `  version `, 0
text_menu_keys_1 db `\r\n 1-`, 0
text_menu_keys_2 db `  flash the drive with that file\r\n R    restart the PC\r\n`, 0
text_loading db ` Loading VULM.COM and `, 0
text_loading_end db ` into memory...\r\n`, 0
text_room_1 db ` is `, 0
text_room_2 db ` bytes: this PC has room for `, 0
text_room_3 db ` bytes\r\n (`, 0
text_room_4 db ` KiB below 640 KiB, `, 0
text_room_5 db ` KiB of extended memory).\r\n`, 0
text_extended_failed db ` The BIOS could not copy to extended memory (int 15h AH=87h: error `, 0
text_extended_failed_2 db `h).\r\n`, 0
text_ended db `\r\n VULM.COM ended with status `, 0
text_ended_2 db `:\r\n `, 0
text_not_offered db `\r\n VULM.COM asked for int 21h function `, 0
text_not_offered_al db `h (AL=`, 0
text_not_offered_2 db `h), which this starter does\r\n not offer: the run is stopped.\r\n`, 0
text_int20 db `\r\n VULM.COM ended through int 20h, which this starter does not offer: the run\r\n is stopped.\r\n`, 0
name_vulm_com db 'VULM    COM'

; The BIOS's int 13h errors in words (find_words).
%assign bios_error_count 0
%macro error_words 2
  db %1, %2, 0
  %assign bios_error_count bios_error_count + 1
%endmacro
bios_errors:
  db BIOS_ERRORS
  error_words 0x01, `a bad command`
  error_words 0x02, `address mark not found`
  error_words 0x03, `write protected`
  error_words 0x04, `sector not found`
  error_words 0x06, `the medium was changed`
  error_words 0x08, `DMA overrun`
  error_words 0x09, `DMA across a 64 KiB boundary`
  error_words 0x0C, `unknown medium type`
  error_words 0x10, `a CRC error: a damaged sector`
  error_words 0x20, `the controller failed`
  error_words 0x31, `no medium in the drive`
  error_words 0x40, `the seek failed`
  error_words 0x80, `the drive did not answer: no medium, or a timeout`
  error_words 0xAA, `the drive is not ready`
  error_words 0xBB, `an undefined error`
  error_words 0xCC, `a write fault`
  error_words 0xFF, `the sense operation failed`
BIOS_ERRORS equ bios_error_count

; Where a long-name entry keeps its 13 characters.
long_offsets db 1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30
LONG_NAME_PARTS equ 20
LONG_NAME_BYTES equ LONG_NAME_PARTS * 13 + 1

environment:
  db 0                         ; no variables
  dw 1
  db 'A:\VULM.COM', 0
environment_end:

%include "end_words.inc"

image_end:

; ---- Variables, zeroed at the start -------------------------------------------------
absolute image_end
  alignb 4
bss_start:
drive               resb 1
use_edd             resb 1
fat16               resb 1
com_found           resb 1
long_valid          resb 1
long_checksum       resb 1
long_found          resb 1
firmware_count      resb 1
exit_status         resb 1
bios_error          resb 1
chs_count           resb 1
fat_low             resb 2
  alignb 4
spt                 resw 1
heads               resw 1
block               resw 1
chosen              resw 1
com_cluster         resw 1
store               resw 1
not_offered         resw 1
top_segment         resw 1
  alignb 4
com_size            resd 1
file_size           resd 1
read_count          resd 1
conventional_room   resd 1
extended_room       resd 1
sectors_per_cluster resd 1
sectors_per_fat     resd 1
fat_start           resd 1
root_start          resd 1
root_sectors        resd 1
data_start          resd 1
volume_end          resd 1
clusters            resd 1
fat_slot            resb 10
data_slot           resb 10
dap                 resb 16
gdt                 resb 48
open_name           resb 11
handles             resb HANDLES * H_BYTES
firmware            resb MAX_FIRMWARE * FW_BYTES
short_shown         resb 13
long_name           resb LONG_NAME_BYTES
long_shown          resb LONG_NAME_BYTES
  alignb 2
bounce              resb 516
bss_end:

; The stack below STACK_TOP keeps 1 KiB: RESB of a negative size stops the build.
absolute 0
  resb (STACK_TOP - 1024) - (0x0600 + (image_end - start) + 4 + (bss_end - bss_start))
