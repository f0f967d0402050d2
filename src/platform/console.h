// SPDX-License-Identifier: GPL-2.0-or-later
// The console's own state, for the targets and the harness: where the cursor
// is and which attribute the next character takes. The program itself uses
// only the console calls of platform.h.
#pragma once

#include <stdint.h>

namespace vulm {

struct ConsoleState {
  int column;         // 1..80
  int row;            // 1..25
  uint8_t attribute;  // bits 0-3 foreground, 4-6 background, 7 blink
};

enum { kScreenColumns = 80, kScreenRows = 25 };

extern ConsoleState console;
ConsoleState& console_state();
// Program start: the cursor and attribute the screen has.
void console_start(int column, int row, uint8_t attribute);

}  // namespace vulm
