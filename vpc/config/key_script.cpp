// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/config/key_script.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "vpc/board/pc_keys.h"

namespace vpc {
namespace {

// Turns key script text into key words with arrival times. parse_key_script cuts the text into
// tokens, splits off an @ time through read_time_ms, then tries the key as a single character, a
// 0x code, a # word and a name, in that order. The first token that fits none of them throws, so a
// caller gets the whole script or nothing.
struct NamedKey {
  std::string_view name;
  uint16_t word;
};

// Names are compared exactly, capitals included. The array's size is written out, so a new name
// needs a higher count.
constexpr std::array<NamedKey, 27> kNamedKeys = {{
    {"Esc", 0x011B},
    {"Enter", 0x1C0D},
    {"Space", 0x3920},
    {"Tab", 0x0F09},
    {"Backspace", 0x0E08},
    {"F1", function_key(1)},
    {"F2", function_key(2)},
    {"F3", function_key(3)},
    {"F4", function_key(4)},
    {"F5", function_key(5)},
    {"F6", function_key(6)},
    {"F7", function_key(7)},
    {"F8", function_key(8)},
    {"F9", function_key(9)},
    {"F10", function_key(10)},
    {"F11", function_key(11)},
    {"F12", function_key(12)},
    {"Up", extended_key(scan::kUp)},
    {"Down", extended_key(scan::kDown)},
    {"Left", extended_key(scan::kLeft)},
    {"Right", extended_key(scan::kRight)},
    {"Home", extended_key(scan::kHome)},
    {"End", extended_key(scan::kEnd)},
    {"PgUp", extended_key(scan::kPgUp)},
    {"PgDn", extended_key(scan::kPgDn)},
    {"Ins", extended_key(scan::kIns)},
    {"Del", extended_key(scan::kDel)},
}};

// The value of exactly count hex digits, or false.
bool read_hex(std::string_view digits, size_t count, unsigned& value) {
  // from_chars alone would take fewer digits, or stop at the first bad one; this test and the end
  // test below refuse both "4" and "4G" where two digits are due.
  if (digits.size() != count) return false;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  return ec == std::errc() && end == digits.data() + digits.size();
}

[[noreturn]] void fail(std::string_view token, std::string_view why) {
  throw KeyScriptError("key script: token '" + std::string(token) + "': " + std::string(why));
}

}  // namespace

// ms is written only on success, so a caller's value survives a bad text.
std::string read_time_ms(std::string_view text, uint64_t& ms) {
  // Tested ahead of the digits so that "-5" gets its own message.
  if (!text.empty() && text[0] == '-') return "must not be negative";
  for (char c : text)
    if (c < '0' || c > '9') return "must be whole milliseconds";
  if (text.empty()) return "must be whole milliseconds";
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too long for 64 bits fails through ec. The bound of 18446744073709 keeps the caller's
  // multiplication by 1000000 from overflowing.
  if (ec != std::errc() || end != text.data() + text.size() || value > kMaxTimeMs)
    return "must be at most " + std::to_string(kMaxTimeMs) + " ms";
  ms = value;
  return "";
}

// Keys come back in script order; their times are neither sorted nor compared with each other.
std::vector<TimedKey> parse_key_script(std::string_view script) {
  std::vector<TimedKey> keys;
  size_t i = 0;
  while (i < script.size()) {
    while (i < script.size() &&
           (script[i] == ' ' || script[i] == '\t' || script[i] == '\n' || script[i] == '\r'))
      ++i;
    if (i == script.size()) break;
    size_t start = i;
    while (i < script.size() && script[i] != ' ' && script[i] != '\t' && script[i] != '\n' &&
           script[i] != '\r')
      ++i;
    std::string_view token = script.substr(start, i - start);
    std::string_view key = token;
    uint64_t at_ms = 0;
    // A lone "@" is the character itself; "@@100" is "@" at 100 ms.
    size_t at = token.size() > 1 ? token.find('@', 1) : std::string_view::npos;
    // "F1@250" gives the key "F1" at 250 ms, or 250000000 ns. The search starts at the second
    // character, so key is never empty and key[0] below is valid. "F1@" fails, as an empty time is
    // no number.
    if (at != std::string_view::npos) {
      key = token.substr(0, at);
      std::string problem = read_time_ms(token.substr(at + 1), at_ms);
      if (!problem.empty()) fail(token, "the time after @ " + problem);
    }
    uint64_t at_ns = at_ms * 1000000;
    // Goes first so that "0" and "#" alone are plain characters, not broken codes.
    if (key.size() == 1) {
      unsigned char c = static_cast<unsigned char>(key[0]);
      if (c < 0x21 || c > 0x7E) fail(token, "not a printable character");
      keys.push_back({character_key(c), at_ns});
      continue;
    }
    if (key.size() >= 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X')) {
      unsigned value = 0;
      if (!read_hex(key.substr(2), 2, value)) fail(token, "0xNN needs two hex digits");
      keys.push_back({character_key(static_cast<uint8_t>(value)), at_ns});
      continue;
    }
    // Taken as it stands, without character_key: "#3B00" is the same word as F1.
    if (key[0] == '#') {
      unsigned value = 0;
      if (!read_hex(key.substr(1), 4, value))
        fail(token, "#hhhh needs four hex digits (scan code, then character)");
      keys.push_back({static_cast<uint16_t>(value), at_ns});
      continue;
    }
    bool found = false;
    for (const NamedKey& named : kNamedKeys) {
      if (named.name != key) continue;
      keys.push_back({named.word, at_ns});
      found = true;
      break;
    }
    if (!found) fail(token, "unknown key name");
  }
  return keys;
}

}  // namespace vpc
