// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/key_script.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace vpc {
namespace {

// Turns the text of a key script into timed key codes, in script order whatever their times. The
// parser splits each token at its @ into a key and a time, then tries the key as a single
// character, as 0xNN and as a name from the table, in that order. The first wrong token throws, so
// a caller gets the whole script or nothing.
struct NamedKey {
  std::string_view name;
  uint8_t code;
  bool extended;  // 0, then code as the scan code
};

constexpr std::array<NamedKey, 27> kNamedKeys = {{
    {"Esc", 27, false},      {"Enter", 13, false}, {"Space", 32, false}, {"Tab", 9, false},
    {"Backspace", 8, false}, {"F1", 0x3B, true},   {"F2", 0x3C, true},   {"F3", 0x3D, true},
    {"F4", 0x3E, true},      {"F5", 0x3F, true},   {"F6", 0x40, true},   {"F7", 0x41, true},
    {"F8", 0x42, true},      {"F9", 0x43, true},   {"F10", 0x44, true},  {"F11", 0x85, true},
    {"F12", 0x86, true},     {"Up", 0x48, true},   {"Down", 0x50, true}, {"Left", 0x4B, true},
    {"Right", 0x4D, true},   {"Home", 0x47, true}, {"End", 0x4F, true},  {"PgUp", 0x49, true},
    {"PgDn", 0x51, true},    {"Ins", 0x52, true},  {"Del", 0x53, true},
}};

[[noreturn]] void fail(std::string_view token, std::string_view why) {
  throw KeyScriptError("key script: token '" + std::string(token) + "': " + std::string(why));
}

}  // namespace

// Returns the complaint as the end of a sentence, or an empty string on success; ms is written
// only on success.
std::string read_time_ms(std::string_view text, uint64_t& ms) {
  if (!text.empty() && text[0] == '-') return "must not be negative";
  for (char c : text)
    if (c < '0' || c > '9') return "must be whole milliseconds";
  if (text.empty()) return "must be whole milliseconds";
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits too many for 64 bits come back as an error in ec, so they get the same answer as a
  // value above the limit.
  if (ec != std::errc() || end != text.data() + text.size() || value > kMaxTimeMs)
    return "must be at most " + std::to_string(kMaxTimeMs) + " ms";
  ms = value;
  return "";
}

std::vector<TimedKey> parse_key_script(std::string_view script) {
  std::vector<TimedKey> keys;
  size_t i = 0;
  while (i < script.size()) {
    while (i < script.size() &&
           (script[i] == ' ' || script[i] == '\t' || script[i] == '\n' || script[i] == '\r'))
      ++i;
    // Whitespace at the end of the script would otherwise yield an empty token.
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
    if (at != std::string_view::npos) {
      // "F1@250" gives the key "F1" and 250 ms, so at_ns is 250000000. In "a@1@2" the time text is
      // "1@2", which is refused.
      key = token.substr(0, at);
      std::string problem = read_time_ms(token.substr(at + 1), at_ms);
      if (!problem.empty()) fail(token, "the time after @ " + problem);
    }
    uint64_t at_ns = at_ms * 1000000;
    if (key.size() == 1) {
      unsigned char c = static_cast<unsigned char>(key[0]);
      if (c < 0x21 || c > 0x7E) fail(token, "not a printable character");
      keys.push_back({c, at_ns});
      continue;
    }
    if (key.size() == 4 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X')) {
      unsigned value = 0;
      auto [end, ec] = std::from_chars(key.data() + 2, key.data() + 4, value, 16);
      // from_chars stops at the first character that is no hex digit: "0x1G" parses as 1 but ends
      // early, which only the end test catches.
      if (ec != std::errc() || end != key.data() + 4) fail(token, "0xNN needs two hex digits");
      keys.push_back({static_cast<uint8_t>(value), at_ns});
      continue;
    }
    bool found = false;
    for (const NamedKey& named : kNamedKeys) {
      if (named.name != key) continue;
      // Both codes carry the same time, so the pair arrives together: F1 becomes 0, then 0x3B.
      if (named.extended) keys.push_back({0, at_ns});
      keys.push_back({named.code, at_ns});
      found = true;
      break;
    }
    if (!found) fail(token, "unknown key name");
  }
  return keys;
}

}  // namespace vpc
