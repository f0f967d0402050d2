// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/text.h"

#include <string>

#include "vpc/board/cp437.h"
#include "vpc/machine.h"

namespace host {
namespace {

// PC colour number (0-7) to the ANSI colour number: the PC has blue at 1 and
// red at 4, ANSI the other way round.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string sgr(uint8_t attr) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  std::string s = "\x1b[0;";
  s += std::to_string(fg >= 8 ? 90 + kAnsiOfPc[fg - 8] : 30 + kAnsiOfPc[fg]);
  s += ';';
  s += std::to_string(40 + kAnsiOfPc[bg]);
  if (attr & 0x80) s += ";5";
  s += 'm';
  return s;
}

}  // namespace

std::string screen_as_text(const vpc::Machine& m, bool colour) {
  std::string out;
  for (int row = 0; row < 25; ++row) {
    int last_attr = -1;
    for (int column = 0; column < 80; ++column) {
      uint8_t attr = m.cell_attr(column, row);
      if (colour && attr != last_attr) {
        out += sgr(attr);
        last_attr = attr;
      }
      vpc::append_cp437_utf8(out, m.cell_char(column, row));
    }
    if (colour) out += "\x1b[0m";
    out += '\n';
  }
  return out;
}

}  // namespace host
