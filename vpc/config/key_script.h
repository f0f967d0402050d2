// SPDX-License-Identifier: GPL-2.0-or-later
// Key scripts: whitespace-separated tokens, each a printable character, a key
// name (Esc, Enter, Space, Tab, Backspace, F1-F12, Up, Down, Left, Right,
// Home, End, PgUp, PgDn, Ins, Del), 0xNN (the key of character NN) or #hhhh
// (the key word itself, scan code then character, as KEYS.COM of the DOS
// checks takes it), optionally with @MS, the milliseconds after the start at
// which the key arrives. Each token is one key word for the BIOS's keyboard
// buffer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vpc/board/keyboard.h"

namespace vpc {

struct KeyScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws KeyScriptError naming the token that is wrong.
std::vector<TimedKey> parse_key_script(std::string_view script);

// The longest time the harness takes (a key's @MS, the time limit): what the
// clock's nanoseconds hold, about 584 years. Anything beyond is a slip, not a
// wish for no limit.
inline constexpr uint64_t kMaxTimeMs = UINT64_MAX / 1000000;

// Reads whole milliseconds, decimal digits only, 0 to kMaxTimeMs. Returns
// an empty string and sets ms when the text is such a time, else says why
// it is not ("must not be negative", ...).
std::string read_time_ms(std::string_view text, uint64_t& ms);

}  // namespace vpc
