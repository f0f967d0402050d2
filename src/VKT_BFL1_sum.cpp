// SPDX-License-Identifier: GPL-2.0-or-later
// The digit rule of frames and the payload sum of one line, in a module of
// their own: mkvrd computes the image checksum with exactly this code,
// without the rest of the program. Both sums are 16-bit word sums,
// big-endian: an even-numbered byte is a high half.
#include "VKT_BFL1.h"

namespace vulm {

int16_t ChkSumCnv_M;
int16_t Flag_M;

namespace {

enum { kPayloadStart = 10 };  // bytes 0-9 are the frame header

}  // namespace

namespace {

// A decimal digit counts as its code minus 48, every other character as its
// code minus 55 ('A' to 'F' give 10 to 15, 'a' 42, a line feed -45), kept in
// 8 bits as a signed value.
constexpr DigitTable make_digit_table() {
  DigitTable t{};
  for (int i = 0; i < 256; ++i) {
    int code = static_cast<int8_t>(i);  // char is signed on both targets
    int value = (code >= '0' && code <= '9') ? code - 48 : code - 55;
    t.value[i] = static_cast<int8_t>(static_cast<uint8_t>(value & 0xFF));
    t.high[i] = static_cast<uint8_t>(value * 16 & 0xFF);
  }
  return t;
}

}  // namespace

extern const DigitTable kDigitTable = make_digit_table();

uint16_t payload_sum(const char* Line) {
  int LineLen_M = static_cast<int>(strlen(Line));
  int count = LineLen_M / 2 - kPayloadStart;
  ChkSumCnv_M = 0;
  Flag_M = 0;
  for (int k = 0; k < count; ++k) {
    const char* pair = Line + 2 * (kPayloadStart + k);
    // Each digit value is a signed 8-bit number; the pair is not reduced to
    // a byte, so a character outside the hex digits adds up to 16 bits here.
    int16_t TmpSum_M = static_cast<int16_t>(digit_value(pair[0]) * 16 + digit_value(pair[1]));
    uint16_t part = Flag_M == 0 ? static_cast<uint16_t>(static_cast<uint16_t>(TmpSum_M) << 8)
                                : static_cast<uint16_t>(TmpSum_M);
    ChkSumCnv_M = static_cast<int16_t>(static_cast<uint16_t>(ChkSumCnv_M) + part);
    Flag_M = Flag_M == 0 ? 1 : 0;
  }
  return static_cast<uint16_t>(ChkSumCnv_M);
}

}  // namespace vulm
