// SPDX-License-Identifier: GPL-2.0-or-later
// Any text given as a key script either becomes keys or is refused with
// KeyScriptError; nothing else may escape, nothing may crash, and no time
// beyond what the clock holds is taken.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vpc/config/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view script(reinterpret_cast<const char*>(data), size);
  try {
    // A time taken is one the clock holds.
    for (const vpc::TimedKey& k : vpc::parse_key_script(script))
      if (k.at_ns > vpc::kMaxTimeMs * 1000000) __builtin_trap();
  } catch (const vpc::KeyScriptError&) {
  }
  return 0;
}
