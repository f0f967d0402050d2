// SPDX-License-Identifier: GPL-2.0-or-later
// The entry of every hardware interrupt the program takes: DOS's vector
// points here, and the stub calls the program's routine as an ordinary
// function. The compiled code assumes DS = ES = SS = CS and clear direction,
// so the stub sets them up on a small stack of its own, whatever the
// interrupted code (DOS, the BIOS, a TSR) had. It sends no end of interrupt:
// the routine does that itself.
#include "platform.h"

extern "C" {
// The program's routine, set by _dos_setvect before the vector points here.
vulm::isr_t vulm_isr_routine;
void vulm_isr_stub();
}

asm(R"(
    .text
    .globl vulm_isr_stub
vulm_isr_stub:
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ss, vulm_isr_saved_ss
    movl %esp, vulm_isr_saved_esp
    movw %ax, %ss
    movl $vulm_isr_stack_top, %esp
    cld
    xorl %ebp, %ebp
    call *vulm_isr_routine
    movw vulm_isr_saved_ss, %ss
    movl vulm_isr_saved_esp, %esp
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    iretw

    .section .bss.vulm_isr_stack, "aw", @nobits
    .balign 4
vulm_isr_saved_esp:
    .space 4
vulm_isr_saved_ss:
    .space 4
    .space 1024
vulm_isr_stack_top:
    .text
)");
