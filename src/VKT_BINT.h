// SPDX-License-Identifier: GPL-2.0-or-later
// VKT_BINT: the IRQ 15 hook of the link check.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

namespace vulm {

extern volatile int16_t NumberOfIDE_Interrupts;

void VKT_BINT_Start();  // program-start state
void RedirectIDE_Interrupt();
void Old_IDE_Interrupt();
void New_IDE_func();

}  // namespace vulm
