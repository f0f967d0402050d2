// Any text given as a key script either becomes keys or is refused with
// KeyScriptError; nothing else may escape, and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vpc/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view script(reinterpret_cast<const char*>(data), size);
  try {
    vpc::parse_key_script(script);
  } catch (const vpc::KeyScriptError&) {
  }
  return 0;
}
