// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/keys.h"

#define NCURSES_NOMACROS
#include <curses.h>

#include <array>

#include "vpc/board/cp437.h"
#include "vpc/board/pc_keys.h"

namespace host {
namespace {

// Turns what a terminal sends into PC key words in two ways that end in the same helpers, so a key
// gives the same word by either. pc_keys_from_curses takes one key that curses has already
// decoded; TerminalByteDecoder collects raw bytes in pending_ and takes complete characters and
// sequences off its front. A caller feeds bytes as they come and, while pending() holds, feeds
// more or calls timeout() to settle what is left.
constexpr uint8_t kEnter = 13, kEsc = 27, kBackspace = 8;

using vpc::character_key;
namespace scan = vpc::scan;

PcKeys extended(uint8_t scan_code) {
  return {vpc::extended_key(scan_code)};
}

PcKeys function_key(int n) {  // F1..F12
  if (n < 1 || n > 12) return {};
  return {vpc::function_key(n)};
}

// Enter and Backspace are settled before the ASCII case, so that a line feed counts as Enter and
// 0x7F as Backspace. Above ASCII, U+00E9 becomes 0x82, and a character without a CP437 code gives
// no key.
PcKeys plain_character(char32_t cp) {
  if (cp == '\n' || cp == '\r') return {character_key(kEnter)};
  if (cp == 0x7F || cp == 8) return {character_key(kBackspace)};
  if (cp < 0x80) return {character_key(static_cast<uint8_t>(cp))};
  if (auto code = cp437_from_unicode(cp)) return {character_key(*code)};
  return {};
}

// Keys named by the final byte of ESC [ x and ESC O x alike.
PcKeys final_byte_key(char final) {
  switch (final) {
    case 'A':
      return extended(scan::kUp);
    case 'B':
      return extended(scan::kDown);
    case 'C':
      return extended(scan::kRight);
    case 'D':
      return extended(scan::kLeft);
    case 'H':
      return extended(scan::kHome);
    case 'F':
      return extended(scan::kEnd);
    case 'P':
      return function_key(1);
    case 'Q':
      return function_key(2);
    case 'R':
      return function_key(3);
    case 'S':
      return function_key(4);
    default:
      return {};
  }
}

// ESC [ n ~: the key of parameter n.
struct TildeKey {
  int parameter;
  PcKeys keys;
};
// The numbers skip 16 and 22, so F6 is 17 and F11 is 23, and no single offset gives the key.
const TildeKey kTildeKeys[] = {
    {1, extended(scan::kHome)}, {7, extended(scan::kHome)}, {2, extended(scan::kIns)},
    {3, extended(scan::kDel)},  {4, extended(scan::kEnd)},  {8, extended(scan::kEnd)},
    {5, extended(scan::kPgUp)}, {6, extended(scan::kPgDn)}, {11, function_key(1)},
    {12, function_key(2)},      {13, function_key(3)},      {14, function_key(4)},
    {15, function_key(5)},      {17, function_key(6)},      {18, function_key(7)},
    {19, function_key(8)},      {20, function_key(9)},      {21, function_key(10)},
    {23, function_key(11)},     {24, function_key(12)},
};

// The final byte (and first parameter) of a CSI sequence.
PcKeys csi_key(char final, int parameter) {
  // The parameter counts only before '~'. With a letter as the final byte it is ignored, so ESC [
  // 1 ; 5 A (Ctrl held) is plain Up.
  if (final == 'Z') return extended(scan::kShiftTab);
  if (final != '~') return final_byte_key(final);
  for (const TildeKey& k : kTildeKeys)
    if (k.parameter == parameter) return k.keys;
  return {};
}

// ESC O x, as terminals in application mode send them.
PcKeys ss3_key(char final) {
  if (final == 'M') return {character_key(kEnter)};
  return final_byte_key(final);
}

int utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;  // not a lead byte
}

void append(PcKeys& out, const PcKeys& keys) {
  out.insert(out.end(), keys.begin(), keys.end());
}

}  // namespace

std::optional<uint8_t> cp437_from_unicode(char32_t cp) {
  // Only the upper half: below 0x80 a terminal sends ASCII, not pictures.
  static const std::array<char32_t, 128> upper = [] {
    // Built once, on the first call; the search below then reads the table the other way round,
    // from Unicode to code.
    std::array<char32_t, 128> a{};
    for (int code = 0x80; code < 0x100; ++code)
      a[code - 0x80] = vpc::cp437_to_unicode(static_cast<uint8_t>(code));
    return a;
  }();
  for (int i = 0; i < 128; ++i)
    if (upper[i] == cp) return static_cast<uint8_t>(0x80 + i);
  return std::nullopt;
}

PcKeys pc_keys_from_curses(bool is_function_key, uint32_t key) {
  if (!is_function_key) return plain_character(key);
  const int k = static_cast<int>(key);
  if (k >= KEY_F(1) && k <= KEY_F(12)) return function_key(k - KEY_F(0));
  switch (k) {
    case KEY_UP:
      return extended(scan::kUp);
    case KEY_DOWN:
      return extended(scan::kDown);
    case KEY_LEFT:
      return extended(scan::kLeft);
    case KEY_RIGHT:
      return extended(scan::kRight);
    case KEY_HOME:
      return extended(scan::kHome);
    case KEY_END:
      return extended(scan::kEnd);
    case KEY_PPAGE:
      return extended(scan::kPgUp);
    case KEY_NPAGE:
      return extended(scan::kPgDn);
    case KEY_IC:
      return extended(scan::kIns);
    case KEY_DC:
      return extended(scan::kDel);
    case KEY_BTAB:
      return extended(scan::kShiftTab);
    case KEY_ENTER:
      return {character_key(kEnter)};
    case KEY_BACKSPACE:
      return {character_key(kBackspace)};
    default:
      return {};  // KEY_RESIZE, mouse and the rest
  }
}

PcKeys TerminalByteDecoder::feed(const std::string& bytes) {
  // Joins what the last call left over, so a sequence split between two reads still decodes: ESC [
  // and then A give one Up.
  pending_ += bytes;
  return decode_pending(false);
}

PcKeys TerminalByteDecoder::timeout() {
  return decode_pending(true);
}

PcKeys TerminalByteDecoder::decode_pending(bool at_timeout) {
  PcKeys out;
  // i is the start of the first item not yet decoded. Leaving the loop early keeps the bytes from
  // i on for the next call, while setting i to the end at a timeout drops them. p is pending_
  // itself, which must not change before the erase at the end.
  size_t i = 0;
  const std::string& p = pending_;
  while (i < p.size()) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c != kEsc) {
      int length = utf8_length(c);
      if (length == 0) {  // a stray continuation byte
        ++i;
        continue;
      }
      if (i + length > p.size()) {
        if (at_timeout) i = p.size();
        break;
      }
      // The lead byte's mask is 0x1F, 0x0F or 0x07 for lengths 2 to 4, and each further byte adds
      // six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
      char32_t cp = length == 1 ? c : c & (0x7F >> length);
      for (int k = 1; k < length; ++k) cp = cp << 6 | (p[i + k] & 0x3F);
      append(out, plain_character(cp));
      i += length;
      continue;
    }
    if (i + 1 == p.size()) {  // Esc, or the start of a sequence still coming
      if (at_timeout) {
        out.push_back(character_key(kEsc));
        ++i;
      }
      break;
    }
    char next = p[i + 1];
    if (next == '[') {
      // CSI: parameters, intermediates, then a final byte 0x40-0x7E. The
      // Linux console's F1-F5 are ESC [ [ A-E.
      if (i + 2 < p.size() && p[i + 2] == '[') {
        if (i + 3 == p.size()) {
          if (at_timeout) i = p.size();
          break;
        }
        char f = p[i + 3];
        if (f >= 'A' && f <= 'E') append(out, function_key(f - 'A' + 1));
        i += 4;
        continue;
      }
      size_t j = i + 2;
      int parameter = 0;
      bool first = true;
      while (j < p.size() && static_cast<unsigned char>(p[j]) >= 0x20 &&
             static_cast<unsigned char>(p[j]) <= 0x3F) {
        // Digits count only up to the first ';', so ESC [ 3 ; 5 ~ has parameter 3 and is Del.
        if (p[j] == ';') first = false;
        if (first && p[j] >= '0' && p[j] <= '9') parameter = parameter * 10 + (p[j] - '0');
        ++j;
      }
      if (j == p.size()) {
        if (at_timeout) i = p.size();
        break;
      }
      // A sequence without a PC key is skipped whole, so that its bytes do not come out as typed
      // characters.
      append(out, csi_key(p[j], parameter));
      i = j + 1;
      continue;
    }
    if (next == 'O') {
      if (i + 2 == p.size()) {
        if (at_timeout) i = p.size();
        break;
      }
      append(out, ss3_key(p[i + 2]));
      i += 3;
      continue;
    }
    // Esc followed by an ordinary key (Alt held, or typed fast): both.
    out.push_back(character_key(kEsc));
    // Only the Esc is used up; the next turn decodes the byte after it, which may begin a UTF-8
    // character.
    ++i;
  }
  pending_.erase(0, i);
  return out;
}

}  // namespace host
