#include "vpc/machine_config.h"

#include <fstream>
#include <sstream>

namespace vpc {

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
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MachineFileError(path + ": cannot open the machine file");
  std::ostringstream text;
  text << in.rdbuf();
  return parse_machine_toml(text.str(), path);
}

}  // namespace vpc
