// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/config/machine_config.h"

#include <cstring>

#include "common/regular_file.h"

namespace vpc {

// Supplies the built-in machine, looks up devices and host channels, and brings a machine file
// from disk to the parser. load_machine_file opens the file, refuses what is not regular or is too
// large, then reads it and passes the text on with its path for messages.
MachineConfig MachineConfig::default_machine() {
  MachineConfig m;
  DeviceConfig disk;
  disk.position = 0;
  disk.kind = DeviceKind::Ata;
  DeviceConfig drive;
  drive.position = 2;
  drive.kind = DeviceKind::Talmero;
  drive.version = "1.05";
  m.devices = {disk, drive};
  return m;
}

// The first match in list order wins; nullptr means the position is empty. The pointer goes into
// devices, so changing that list can leave it dangling.
const DeviceConfig* MachineConfig::device_at(int position) const {
  for (const DeviceConfig& d : devices)
    if (d.position == position) return &d;
  return nullptr;
}

const HostChannelConfig* MachineConfig::host_channel(int channel) const {
  for (const HostChannelConfig& h : host_channels)
    if (h.channel == channel) return &h;
  return nullptr;
}

MachineConfig load_machine_file(const std::string& path) {
  RegularFile file = RegularFile::open(path);
  if (!file.is_open()) {
    // An unknown kind is reported with the system's error text; the other kinds get a message
    // saying what the path is.
    if (file.kind() == FileKind::kUnknown)
      throw MachineFileError(path +
                             ": cannot open the machine file: " + std::strerror(file.error()));
    if (file.kind() == FileKind::kDirectory)
      throw MachineFileError(path + ": is a directory, not a machine file");
    throw MachineFileError(
        path + ": is not a regular file (a FIFO, socket or device), not a machine file");
  }
  // Refuses a large file before any of it is read.
  if (file.size() > kMaxMachineFileBytes)
    throw MachineFileError(path + ": larger than " + std::to_string(kMaxMachineFileBytes >> 20) +
                           " MiB (" + std::to_string(file.size()) + " bytes)");
  // A file that grew since is read one byte past the bound, which the parser
  // refuses.
  std::string text;
  if (file.read_all(text, kMaxMachineFileBytes) == RegularFile::ReadAll::kFailed)
    throw MachineFileError(path + ": cannot read the machine file: " + std::strerror(file.error()));
  return parse_machine_toml(text, path);
}

}  // namespace vpc
