// SPDX-License-Identifier: GPL-2.0-or-later
// The PC text colours, one set for every screen: the console's colours
// (textcolor, textbackground) and the attributes the direct video writer
// stores. Bits 0-3 of an attribute are the foreground, 4-6 the background,
// 7 blink.
#pragma once

#include <stdint.h>

namespace vulm {

enum Colour : uint8_t {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kRed = 4,
  kLightGrey = 7,
  kLightBlue = 9,
  kYellow = 14,
  kWhite = 15,
  // As a background only the low three bits count, so 9 shows as blue.
  kBlueBackground = 9,
  kBlinkingBlue = 0x81,
  kBlinkingGreen = 0x82,
};

// The attribute of a cell in these colours.
constexpr uint8_t attribute_of(uint8_t foreground, uint8_t background) {
  return static_cast<uint8_t>((background & 0x07) << 4 | (foreground & 0x8F));
}

}  // namespace vulm
