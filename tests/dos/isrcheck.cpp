// SPDX-License-Identifier: GPL-2.0-or-later
// ISRCHECK.COM: checks the interrupt path of the DOS runtime without IDE
// hardware. It installs a routine on vector 0x77 through _dos_setvect,
// raises int 77h three times from code that has DS = ES = 0040h, the
// direction flag set and every general register holding a pattern, and then
// puts the old vector back. It prints one line per finding and
// "isrcheck ok" when all hold; exit status 0, or 1 on any failure.
//   ISRCHECK SHOW    prints vector 77h
//   ISRCHECK LEAVE   installs the routine and ends without removing it
#include "dos.h"
#include "platform.h"

namespace vulm {
namespace {

volatile int16_t calls;
volatile uint16_t routine_ds;
volatile uint16_t routine_ss;
volatile uint16_t routine_flags;

void routine() {
  calls = static_cast<int16_t>(calls + 1);
  uint16_t ds, ss, flags;
  asm volatile("movw %%ds, %0\n\tmovw %%ss, %1\n\tpushfw\n\tpopw %2"
               : "=r"(ds), "=r"(ss), "=r"(flags));
  routine_ds = ds;
  routine_ss = ss;
  routine_flags = flags;
}

// int 77h from a foreign context, as a hardware interrupt may find DOS or
// the BIOS: a stack 64 KiB above the program's segment; nonzero when a
// register, a segment register, the stack or the direction flag came back
// changed.
uint32_t raise_from_foreign_context() {
  uint32_t bad;
  asm volatile(
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "pushl %%ebp\n\t"
      "movw %%ss, isrcheck_saved_ss\n\t"
      "movl %%esp, isrcheck_saved_esp\n\t"
      "movw %%cs, %%ax\n\t"
      "addw $0x1000, %%ax\n\t"
      "movw %%ax, %%ss\n\t"
      "movl $0x400, %%esp\n\t"
      "movw $0x40, %%ax\n\t"
      "movw %%ax, %%ds\n\t"
      "movw %%ax, %%es\n\t"
      "movl $0x11111111, %%eax\n\t"
      "movl $0x22222222, %%ebx\n\t"
      "movl $0x33333333, %%ecx\n\t"
      "movl $0x44444444, %%edx\n\t"
      "movl $0x55555555, %%esi\n\t"
      "movl $0x66666666, %%edi\n\t"
      "movl $0x7777, %%ebp\n\t"
      "std\n\t"
      "int $0x77\n\t"
      "pushfw\n\t"
      "cld\n\t"
      "cmpl $0x11111111, %%eax\n\t"
      "jne 1f\n\t"
      "cmpl $0x22222222, %%ebx\n\t"
      "jne 1f\n\t"
      "cmpl $0x33333333, %%ecx\n\t"
      "jne 1f\n\t"
      "cmpl $0x44444444, %%edx\n\t"
      "jne 1f\n\t"
      "cmpl $0x55555555, %%esi\n\t"
      "jne 1f\n\t"
      "cmpl $0x66666666, %%edi\n\t"
      "jne 1f\n\t"
      "cmpl $0x7777, %%ebp\n\t"
      "jne 1f\n\t"
      "movw %%ds, %%ax\n\t"
      "cmpw $0x40, %%ax\n\t"
      "jne 1f\n\t"
      "movw %%es, %%ax\n\t"
      "cmpw $0x40, %%ax\n\t"
      "jne 1f\n\t"
      "movw %%cs, %%bx\n\t"
      "addw $0x1000, %%bx\n\t"
      "movw %%ss, %%ax\n\t"
      "cmpw %%bx, %%ax\n\t"
      "jne 1f\n\t"
      "cmpl $0x3fe, %%esp\n\t"
      "jne 1f\n\t"
      "popw %%ax\n\t"
      "testw $0x400, %%ax\n\t"
      "jz 2f\n\t"
      "xorl %%eax, %%eax\n\t"
      "jmp 3f\n"
      "1:\n\t"
      "popw %%ax\n"
      "2:\n\t"
      "movl $1, %%eax\n"
      "3:\n\t"
      "movw %%cs:isrcheck_saved_ss, %%ss\n\t"
      "movl %%cs:isrcheck_saved_esp, %%esp\n\t"
      "popl %%ebp\n\t"
      "popw %%es\n\t"
      "popw %%ds"
      : "=a"(bad)
      :
      : "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
  return bad;
}

}  // namespace

asm(R"(
    .section .bss.isrcheck_saved, "aw", @nobits
    .balign 4
isrcheck_saved_esp:
    .space 4
isrcheck_saved_ss:
    .space 4
    .text
)");

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "SHOW") == 0) {
    printf("vector 77h %lx\n", static_cast<unsigned long>(_dos_getvect(0x77)));
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "LEAVE") == 0) {
    _dos_setvect(0x77, routine);
    return 0;  // the hook is still in place at the end of the program
  }
  int failures = 0;
  uint16_t cs = dos::code_segment();
  vector_t old = _dos_getvect(0x77);

  disable();
  _dos_setvect(0x77, routine);
  enable();
  vector_t installed = _dos_getvect(0x77);
  if ((installed >> 16) != cs || installed == old) {
    printf("vector 77h does not point into the program\n");
    ++failures;
  }

  calls = 0;
  for (int i = 0; i < 3; ++i) {
    if (raise_from_foreign_context() != 0) {
      printf("int 77h changed the interrupted code's registers\n");
      ++failures;
    }
  }
  if (calls != 3) {
    printf("routine ran %d times, not 3\n", calls);
    ++failures;
  }
  if (routine_ds != cs || routine_ss != cs) {
    printf("routine ran with DS %x SS %x, program segment %x\n", routine_ds, routine_ss, cs);
    ++failures;
  }
  if ((routine_flags & 0x400) != 0) {
    printf("routine ran with the direction flag set\n");
    ++failures;
  }

  _dos_setvect(0x77, old);
  if (_dos_getvect(0x77) != old) {
    printf("vector 77h not restored\n");
    ++failures;
  }
  if (failures == 0) printf("isrcheck ok\n");
  return failures == 0 ? 0 : 1;
}

}  // namespace vulm
