/* SPDX-License-Identifier: GPL-2.0-or-later */
/* vulm.com and our DOS tools: one 64 KiB segment, loaded by DOS at 0x100
   after the PSP, with CS = DS = ES = SS. The image holds code, read-only
   data and, from the next 4 KiB boundary, the writable data; the bss and
   the stack follow it and must end below the segment's last bytes. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 8192;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.com_entry))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  /* The writable data, bss and stack start a 4 KiB page of their own: a
     CPU emulator that translates code tracks writes by page, and a write
     to a page holding code is its slow path (the PSP's segment is page
     aligned on the virtual PC). The padding is zeros in the image. */
  . = ALIGN(0x1000);
  .data : { *(.data .data.* .data.rel.ro .data.rel.ro.*) }
  __image_end = .;

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }
  . = ALIGN(16);
  __stack_bottom = .;
  . = . + STACK_SIZE;
  __stack_top = .;
  /* Paragraphs from the PSP to the top of the stack: what DOS must give. */
  __memory_paragraphs = (__stack_top + 15) / 16;

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array*) }
}

ASSERT(__stack_top <= 0xFFF0, "the program's code, data, bss and stack pass 64 KiB")
