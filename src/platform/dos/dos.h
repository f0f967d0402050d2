// SPDX-License-Identifier: GPL-2.0-or-later
// Software interrupts into DOS and the BIOS, for the DOS platform layer and
// our DOS test tools. Real mode, CS = DS = ES = SS for the whole program.
#pragma once

#include <stdint.h>

namespace vulm::dos {

// The registers an interrupt call passes and returns.
struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t flags = 0;
  bool carry() const { return (flags & 0x0001) != 0; }
  bool zero() const { return (flags & 0x0040) != 0; }
};

// int N with the registers; DS and ES stay the program's segment. Some BIOSes
// change BP, SI and DI, so they are kept here too.
template <uint8_t N>
inline void call(Registers& r) {
  asm volatile(
      "pushl %%ebp\n\t"
      "pushl %%esi\n\t"
      "pushl %%edi\n\t"
      "int %[vector]\n\t"
      "popl %%edi\n\t"
      "popl %%esi\n\t"
      "popl %%ebp\n\t"
      "pushfw\n\t"
      "popw %[flags]"
      : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), [flags] "=m"(r.flags)
      : [vector] "i"(N)
      : "memory", "cc");
}

inline uint16_t code_segment() {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

// The program's offset of an object or routine in its own segment.
inline uint16_t offset_of(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// DOS handles for our tools: create a file (truncating it), write bytes.
// -1 on failure.
int create_file(const char* name);
int write_file(int handle, const void* bytes, int count);

}  // namespace vulm::dos
