// SPDX-License-Identifier: GPL-2.0-or-later
// The device of one position, built from its kind.
#include "vpc/ide/ata_disk.h"
#include "vpc/ide/atapi_device.h"
#include "vpc/machine.h"
#include "vpc/talmero/drive.h"

namespace vpc {

std::unique_ptr<IdeDevice> make_device(const DeviceConfig& config, const DeviceWiring& wiring) {
  switch (config.kind) {
    case DeviceKind::Ata:
      return std::make_unique<AtaDisk>(config, wiring);
    case DeviceKind::Atapi:
      return std::make_unique<AtapiDevice>(config, wiring);
    case DeviceKind::Talmero:
      return std::make_unique<TalmeroDrive>(config, wiring);
  }
  return nullptr;
}

}  // namespace vpc
