// SPDX-License-Identifier: GPL-2.0-or-later
// VKT_BHRD: the probe of the eight IDE positions and the operator's choice.
#pragma once

#include <stdint.h>

namespace vulm {

void VKT_BHRD_Start();  // program-start state
void CheckIDE_Devices();
void Check_for_ATAPI(int16_t REG_Offset);
int16_t SelectATAPI_Device();

}  // namespace vulm
