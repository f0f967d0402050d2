// SPDX-License-Identifier: GPL-2.0-or-later
// Runs of text eight characters at a time, as one 64-bit word with byte k
// holding character k: plain arithmetic on all lanes at once, no branch on a
// character. The DOS build has its own, in 32-bit registers
// (platform/dos/text_runs.cpp).
#include "platform.h"

#if !defined(VULM_TARGET_DOS)

namespace vulm {

namespace {

const uint64_t kLanes = 0x0101010101010101ull;
const uint64_t kHighBits = 0x80 * kLanes;

// Both host targets are little-endian: character k lands in byte k.
uint64_t load8(const char* p) {
  uint64_t w;
  __builtin_memcpy(&w, p, sizeof w);
  return w;
}

// High bit of each lane set where lo <= byte <= hi (bytes below 0x80).
uint64_t lanes_in(uint64_t w, unsigned lo, unsigned hi) {
  uint64_t at_least_lo = w + (0x80 - lo) * kLanes;
  uint64_t above_hi = w + (0x7F - hi) * kLanes;
  return at_least_lo & ~above_hi & kHighBits;
}

bool is_upper_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

unsigned hex_value(unsigned char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

}  // namespace

int find_control(const char* from, int count) {
  int n = 0;
  for (; count - n >= 8; n += 8) {
    uint64_t w = load8(from + n);
    if (((w - 0x20 * kLanes) & ~w & kHighBits) != 0) break;
  }
  while (n < count && static_cast<unsigned char>(from[n]) >= 0x20) ++n;
  return n;
}

int copy_plain_text(char* to, const char* from, int count) {
  int n = find_control(from, count);
  __builtin_memcpy(to, from, static_cast<size_t>(n));
  return n;
}

bool upper_hex(const char* text, int count, uint16_t* word_sum) {
  uint64_t bad = 0;
  // Per-lane sums of digit values, in 16-bit halves so they cannot carry.
  uint64_t even = 0, odd = 0;
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t w = load8(text + i);
    uint64_t hex = lanes_in(w, '0', '9') | lanes_in(w, 'A', 'F');
    bad |= (w & kHighBits) | (~hex & kHighBits);
    uint64_t value = (w & 0x0F * kLanes) + ((w >> 6) & kLanes) * 9;  // '0'-'9', 'A'-'F'
    even += value & 0x00FF00FF00FF00FFull;
    odd += (value >> 8) & 0x00FF00FF00FF00FFull;
  }
  // Lanes 0 and 4 are a word's first digit, 1 and 5 its second, ...
  unsigned sum = 0;
  for (int lane = 0; lane < 4; ++lane) {
    unsigned e = static_cast<unsigned>(even >> (16 * lane)) & 0xFFFF;
    unsigned o = static_cast<unsigned>(odd >> (16 * lane)) & 0xFFFF;
    // Even lanes 0, 2, 4, 6 are characters 0, 2 (shifts 12, 4) ...
    sum += e << (lane % 2 == 0 ? 12 : 4);
    sum += o << (lane % 2 == 0 ? 8 : 0);
  }
  for (; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!is_upper_hex(c)) return false;
    if (i % 2 == 0 && i + 1 < count) sum += hex_value(c) << (i % 4 == 0 ? 12 : 4);
    if (i % 2 == 1) sum += hex_value(c) << (i % 4 == 1 ? 8 : 0);
  }
  if (bad != 0) return false;
  if (word_sum != nullptr) *word_sum = static_cast<uint16_t>(sum);
  return true;
}

uint16_t decode_pairs(const char* text, int bytes, unsigned char* out, const DigitValues& digits) {
  auto byte_at = [&](int k) {
    return static_cast<unsigned>(
        (digits.high[static_cast<unsigned char>(text[2 * k])] +
         static_cast<uint8_t>(digits.value[static_cast<unsigned char>(text[2 * k + 1])])) &
        0xFF);
  };
  // A word (two bytes) a turn; a last odd byte is a high half.
  unsigned sum = 0;
  int k = 0;
  for (; k + 2 <= bytes; k += 2) {
    unsigned high = byte_at(k), low = byte_at(k + 1);
    out[k] = static_cast<unsigned char>(high);
    out[k + 1] = static_cast<unsigned char>(low);
    sum += high << 8 | low;
  }
  if (k < bytes) {
    unsigned high = byte_at(k);
    out[k] = static_cast<unsigned char>(high);
    sum += high << 8;
  }
  return static_cast<uint16_t>(sum);
}

}  // namespace vulm

#endif
