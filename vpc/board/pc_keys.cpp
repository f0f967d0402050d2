// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/board/pc_keys.h"

namespace vpc {

uint16_t character_key(uint8_t c) {
  static constexpr char kRow1[] = "1234567890-=";  // scan 0x02..
  static constexpr char kRow2[] = "qwertyuiop[]";  // scan 0x10..
  static constexpr char kRow3[] = "asdfghjkl;'`";  // scan 0x1E..
  static constexpr char kRow4[] = "\\zxcvbnm,./";  // scan 0x2B..
  static constexpr char kShifted1[] = "!@#$%^&*()_+";
  static constexpr char kShifted2[] = "QWERTYUIOP{}";
  static constexpr char kShifted3[] = "ASDFGHJKL:\"~";
  static constexpr char kShifted4[] = "|ZXCVBNM<>?";
  struct Row {
    const char* plain;
    const char* shifted;
    uint8_t first_scan;
  };
  static constexpr Row kRows[] = {{kRow1, kShifted1, 0x02},
                                  {kRow2, kShifted2, 0x10},
                                  {kRow3, kShifted3, 0x1E},
                                  {kRow4, kShifted4, 0x2B}};
  auto word = [c](uint8_t scan_code) { return static_cast<uint16_t>(scan_code << 8 | c); };
  switch (c) {
    case 0x1B:
      return word(0x01);
    case 0x08:
      return word(0x0E);
    case 0x09:
      return word(0x0F);
    case 0x0D:
      return word(0x1C);
    case ' ':
      return word(0x39);
    default:
      break;
  }
  for (const Row& row : kRows)
    for (int i = 0; row.plain[i] != '\0'; ++i)
      if (row.plain[i] == c || row.shifted[i] == c)
        return word(static_cast<uint8_t>(row.first_scan + i));
  return c;
}

}  // namespace vpc
