// Key scripts: whitespace-separated tokens, each a printable character, a key
// name (Esc, Enter, Space, Tab, Backspace, F1-F12, Up, Down, Left, Right,
// Home, End, PgUp, PgDn, Ins, Del) or 0xNN, optionally with @MS, the
// milliseconds after the start at which the key arrives.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vpc/keyboard.h"

namespace vpc {

struct KeyScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws KeyScriptError naming the token that is wrong.
std::vector<TimedKey> parse_key_script(std::string_view script);

}  // namespace vpc
