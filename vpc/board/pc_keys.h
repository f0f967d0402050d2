// SPDX-License-Identifier: GPL-2.0-or-later
// The PC keyboard's key words, as its BIOS keeps them in the keyboard buffer:
// scan code high, character low. An extended key (arrows, F1-F12, Home,
// ...) has character 0. The key script and the terminal make their keys
// here, so both give the BIOS the same words for the same keys.
#pragma once

#include <cstdint>

namespace vpc {

// Scan codes of the 101-key keyboard's extended keys.
namespace scan {
inline constexpr uint8_t kF1 = 0x3B;  // F1-F10 run on to 0x44
inline constexpr uint8_t kF11 = 0x85;
inline constexpr uint8_t kF12 = 0x86;
inline constexpr uint8_t kHome = 0x47;
inline constexpr uint8_t kUp = 0x48;
inline constexpr uint8_t kPgUp = 0x49;
inline constexpr uint8_t kLeft = 0x4B;
inline constexpr uint8_t kRight = 0x4D;
inline constexpr uint8_t kEnd = 0x4F;
inline constexpr uint8_t kDown = 0x50;
inline constexpr uint8_t kPgDn = 0x51;
inline constexpr uint8_t kIns = 0x52;
inline constexpr uint8_t kDel = 0x53;
inline constexpr uint8_t kShiftTab = 0x0F;
}  // namespace scan

// The word of an extended key: its scan code, character 0.
constexpr uint16_t extended_key(uint8_t scan_code) {
  return static_cast<uint16_t>(scan_code << 8);
}

// The word of function key n (1-12); 0 for any other n.
constexpr uint16_t function_key(int n) {
  if (n >= 1 && n <= 10) return extended_key(static_cast<uint8_t>(scan::kF1 + n - 1));
  if (n == 11) return extended_key(scan::kF11);
  if (n == 12) return extended_key(scan::kF12);
  return 0;
}

// The word of a typed character: the character with the scan code of the
// key that types it on a US keyboard (shifted or not), 0 where no key does.
uint16_t character_key(uint8_t character);

// What DOS's getch makes of a word: an extended key reads as 0 and then its
// scan code. Character 0, or 0xE0 with a scan code (the enhanced keyboard's
// grey keys), is an extended key.
constexpr bool is_extended_key(uint16_t word) {
  uint8_t character = word & 0xFF;
  return character == 0 || (character == 0xE0 && (word >> 8) != 0);
}

}  // namespace vpc
