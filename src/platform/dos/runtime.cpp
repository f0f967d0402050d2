// SPDX-License-Identifier: GPL-2.0-or-later
// The few C runtime routines that g++ may call on its own for block copies
// and clears (struct assignment, large zero-initialised locals). Nothing of
// the host's libc or libgcc is linked: those are 32-bit code.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memset(void* to, int value, size_t count) {
  unsigned char* p = static_cast<unsigned char*>(to);
  while (count-- > 0) *p++ = static_cast<unsigned char>(value);
  return to;
}

}  // extern "C"

namespace {

// Forward, four bytes a step while four are left (the text streams copy
// whole lines): a move to lower addresses never overwrites a byte before it
// is read.
void copy_forward(void* to, const void* from, size_t count) {
  uint16_t words = static_cast<uint16_t>(count >> 2), bytes = static_cast<uint16_t>(count & 3);
  asm volatile("rep movsl\n\tmovw %w3, %%cx\n\trep movsb"
               : "+S"(from), "+D"(to), "+c"(words)
               : "r"(bytes)
               : "memory");
}

}  // namespace

extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
  copy_forward(to, from, count);
  return to;
}

void* memmove(void* to, const void* from, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(to);
  const unsigned char* s = static_cast<const unsigned char*>(from);
  if (d < s) {
    copy_forward(d, s, count);
  } else {
    while (count-- > 0) d[count] = s[count];
  }
  return to;
}

int memcmp(const void* a, const void* b, size_t count) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; count > 0; --count, ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}

// A pure virtual call cannot happen in a correct program; stop in place.
void __cxa_pure_virtual() {
  for (;;) {
  }
}

}  // extern "C"
