// Placeholder until the TOML reader lands: only the empty file is a machine.
#include "vpc/machine_config.h"

namespace vpc {

MachineConfig parse_machine_toml(std::string_view text, const std::string& source_name) {
  if (!text.empty()) throw MachineFileError(source_name + ": machine files are not read yet");
  return MachineConfig{};
}

}  // namespace vpc
