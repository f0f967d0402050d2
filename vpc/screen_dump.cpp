// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/screen_dump.h"

#include <cstdio>

#include "vpc/board/cp437.h"
#include "vpc/machine.h"

namespace vpc {

// Walks the 80 by 25 cells twice, for characters and then attributes, and ends with the cursor
// line, all in one string.
std::string dump_screen(const Machine& m, uint8_t attribute) {
  std::string out;
  out.reserve(80 * 25 * 3 + 25 * 161 + 32);
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) append_cp437_utf8(out, m.cell_char(column, row));
    out += '\n';
  }
  static const char kHex[] = "0123456789abcdef";
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      uint8_t a = m.cell_attr(column, row);
      // High nibble first: 0x1f becomes "1f".
      out += kHex[a >> 4];
      out += kHex[a & 15];
    }
    out += '\n';
  }
  // Two 11-character numbers still fit: 39 characters and the terminator.
  char line[40];
  std::snprintf(line, sizeof line, "cursor %d %d attr %02x\n", m.bios.cursor_column() + 1,
                m.bios.cursor_row() + 1, attribute);
  out += line;
  return out;
}

}  // namespace vpc
