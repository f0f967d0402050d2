// SPDX-License-Identifier: GPL-2.0-or-later
// Program start of a .COM program: DOS enters at CS:0100 with the PSP below
// it. The entry checks for a 386 and for memory up to the top of its stack
// (exit status 255 and a message when either is missing), sets up the one
// segment the compiled code assumes (DS = ES = SS = CS, the upper halves of
// ESP and EBP zero), clears the bss, runs the global constructors, builds
// argc/argv from the PSP's command tail, starts the console from the screen
// DOS left, and runs vulm::main.
#include <stdint.h>

#include "console.h"
#include "dos.h"
#include "platform.h"

namespace vulm {
int main(int argc, char** argv);
}

extern "C" {
[[noreturn]] void vulm_dos_start();
void vulm_break_ignored();
}

// The compiled code needs a 386: on an 8086 or 80186 bits 12-15 of FLAGS
// stay set, on a 286 in real mode they stay clear. Until that is known only
// 16-bit instructions run.
asm(R"(
    .section .text.com_entry, "ax", @progbits
    .globl _start
_start:
    pushfw
    popw %ax
    movw %ax, %cx
    andw $0x0fff, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    andw $0xf000, %ax
    cmpw $0xf000, %ax
    je no_386
    movw %cx, %ax
    orw $0x7000, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    pushw %cx
    popfw
    testw $0x7000, %ax
    jz no_386
    movw %cs:2, %ax
    movw %cs, %bx
    subw %bx, %ax
    cmpw $__memory_paragraphs, %ax
    jb no_memory
    cli
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movl $__stack_top, %esp
    sti
    cld
    xorl %ebp, %ebp
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    call vulm_dos_start
no_386:
    movw $needs_386, %dx
    jmp cannot_run
no_memory:
    movw $needs_memory, %dx
cannot_run:
    movb $0x09, %ah
    int $0x21
    movw $0x4cff, %ax
    int $0x21
needs_386:
    .ascii "vulm needs a 386 or later\r\n$"
needs_memory:
    .ascii "vulm: not enough memory\r\n$"

    .globl vulm_break_ignored
vulm_break_ignored:
    iretw
    .text
)");

extern "C" {
typedef void (*constructor_t)();
extern constructor_t __init_array_start[];
extern constructor_t __init_array_end[];
}

namespace {

// The command tail: a length byte at PSP offset 0x80, the text after it,
// ended by a carriage return; at most 127 characters.
enum { kTailLength = 0x80, kTailText = 0x81, kTailMax = 127, kMaxWords = 64 };

char tail[kTailMax + 1];
char program_name[] = "VULM";
char* words[kMaxWords + 1];

int split_command_tail() {
  uint16_t psp = vulm::dos::code_segment();
  int length = vulm::peekb(psp, kTailLength);
  if (length > kTailMax) length = kTailMax;
  for (int i = 0; i < length; ++i) {
    char c = static_cast<char>(vulm::peekb(psp, static_cast<uint16_t>(kTailText + i)));
    if (c == '\r') {
      length = i;
      break;
    }
    tail[i] = c;
  }
  tail[length] = '\0';

  int count = 0;
  words[count++] = program_name;
  for (int i = 0; i < length && count < kMaxWords;) {
    while (i < length && (tail[i] == ' ' || tail[i] == '\t')) tail[i++] = '\0';
    if (i == length) break;
    words[count++] = &tail[i];
    while (i < length && tail[i] != ' ' && tail[i] != '\t') ++i;
  }
  words[count] = nullptr;
  return count;
}

// The console goes on from where DOS left the cursor, in the attribute of
// the cell under it.
void start_console() {
  vulm::dos::Registers r;
  r.ax = 0x0F00;  // video mode: BH = active page
  vulm::dos::call<0x10>(r);
  uint16_t page = r.bx & 0xFF00;
  r = {};
  r.ax = 0x0300;  // cursor: DH row, DL column, 0-based
  r.bx = page;
  vulm::dos::call<0x10>(r);
  int column = (r.dx & 0xFF) + 1;
  int row = (r.dx >> 8) + 1;
  if (column > vulm::kScreenColumns) column = vulm::kScreenColumns;
  if (row > vulm::kScreenRows) row = vulm::kScreenRows;
  r = {};
  r.ax = 0x0800;  // character and attribute at the cursor: AH attribute
  r.bx = page;
  vulm::dos::call<0x10>(r);
  vulm::console_start(column, row, static_cast<uint8_t>(r.ax >> 8));
}

}  // namespace

extern "C" void vulm_dos_start() {
  for (constructor_t* c = __init_array_start; c != __init_array_end; ++c) (*c)();
  // Ctrl+C and Ctrl+Break must not end the program behind its back (between
  // two exchanges with the drive, or with the IRQ 15 hook in place): they
  // stay keys in the BIOS buffer, which stop the drive phases like any key.
  // DOS puts its own handler back when the program ends.
  vulm::_dos_setvect(0x23,
                     (static_cast<uint32_t>(vulm::dos::code_segment()) << 16) |
                         vulm::dos::offset_of(reinterpret_cast<const void*>(&vulm_break_ignored)));
  int argc = split_command_tail();
  start_console();
  vulm::exit(vulm::main(argc, words));
}
