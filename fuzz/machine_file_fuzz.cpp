// SPDX-License-Identifier: GPL-2.0-or-later
// Any text given as a machine file either describes a machine or is refused
// with MachineFileError; nothing else may escape, and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vpc/config/machine_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    vpc::MachineConfig m = vpc::parse_machine_toml(text, "fuzz.toml");
    // What the reader accepts, the machine may rely on.
    for (const vpc::DeviceConfig& d : m.devices)
      if (d.position < 0 || d.position > 7 || m.device_at(d.position) != &d) __builtin_trap();
  } catch (const vpc::MachineFileError&) {
  }
  return 0;
}
