// SPDX-License-Identifier: GPL-2.0-or-later
// What our resident DOS tools share: an entry on the timer's user vector
// 1Ch that calls resident_tick() on a stack of its own and then chains to
// the routine that held the vector before, and the end that leaves the
// program in memory. Include it from one source file of a tool.
#pragma once

#include <stdint.h>

#include "dos.h"
#include "platform.h"

extern "C" {
// The tool's routine, once a timer tick (18.2 a second), interrupts off.
void resident_tick();
void resident_tick_entry();
uint32_t resident_old_1c;  // offset, then segment
extern char __memory_paragraphs[];
}

asm(R"(
    .text
    .globl resident_tick_entry
resident_tick_entry:
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ss, resident_saved_ss
    movl %esp, resident_saved_esp
    movw %ax, %ss
    movl $resident_stack_top, %esp
    cld
    xorl %ebp, %ebp
    calll resident_tick
    movw resident_saved_ss, %ss
    movl resident_saved_esp, %esp
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    ljmpw *%cs:resident_old_1c

    .section .bss.resident_stack, "aw", @nobits
    .balign 4
resident_saved_esp:
    .space 4
resident_saved_ss:
    .space 4
    .space 1024
resident_stack_top:
    .text
)");

namespace vulm::resident {

// A far pointer as the interrupt table holds it.
inline uint32_t vector_at(uint8_t vector) {
  return static_cast<uint32_t>(peek(0, static_cast<uint16_t>(vector * 4))) |
         static_cast<uint32_t>(peek(0, static_cast<uint16_t>(vector * 4 + 2))) << 16;
}

inline void set_vector(uint8_t vector, uint16_t segment, uint16_t offset) {
  pokeb(0, static_cast<uint16_t>(vector * 4), static_cast<uint8_t>(offset));
  pokeb(0, static_cast<uint16_t>(vector * 4 + 1), static_cast<uint8_t>(offset >> 8));
  pokeb(0, static_cast<uint16_t>(vector * 4 + 2), static_cast<uint8_t>(segment));
  pokeb(0, static_cast<uint16_t>(vector * 4 + 3), static_cast<uint8_t>(segment >> 8));
}

// Hooks the timer and ends, leaving the whole image (code, data, bss and
// stack) in memory. Never returns.
[[noreturn]] inline void stay_on_the_timer(uint8_t status) {
  disable();
  resident_old_1c = vector_at(0x1C);
  set_vector(0x1C, dos::code_segment(),
             dos::offset_of(reinterpret_cast<void*>(&resident_tick_entry)));
  enable();
  dos::Registers r;
  r.ax = static_cast<uint16_t>(0x3100 | status);
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__memory_paragraphs));
  dos::call<0x21>(r);
  for (;;) {
  }
}

// The longest time a tool takes: the tick arithmetic stays in 32 bits.
enum : uint32_t { kMaxMs = 1000000 };

// Milliseconds as whole timer ticks (18.2065 a second: 2386 / 131072 a
// millisecond), rounded up.
inline uint32_t ticks_of_ms(uint32_t ms) {
  return (ms * 2386u + 131071u) >> 17;
}

}  // namespace vulm::resident
