// SPDX-License-Identifier: GPL-2.0-or-later
// VKT_BPRT: the direct video writer. Cells go straight into text memory with
// the caller's attribute; the console's cursor and colours are not touched.
// Safe inside the interrupt routine.
#pragma once

#include <stdint.h>

namespace vulm {

struct VP {  // a far pointer to a cell
  uint16_t segment;
  uint16_t offset;
};
extern VP vptr;  // first cell of text memory; null until init_dprint

void VKT_BPRT_Start();  // program-start state
void init_dprint();
void dprint(uint8_t column, uint8_t scrow, uint8_t dcolr, const char* string);
void NewScreen_PRT();
void DirectPrint();

}  // namespace vulm
