// The device of one position, built from its kind.
#include "vpc/ata_disk.h"
#include "vpc/atapi_device.h"
#include "vpc/machine.h"

namespace vpc {

std::unique_ptr<IdeDevice> make_device(const DeviceConfig& config, const DeviceWiring& wiring) {
  switch (config.kind) {
    case DeviceKind::Ata:
      return std::make_unique<AtaDisk>(config, wiring);
    case DeviceKind::Atapi:
      return std::make_unique<AtapiDevice>(config, wiring);
    // TALMERO drive: a plain ATAPI device until its loader model lands.
    case DeviceKind::Talmero:
      return std::make_unique<AtapiDevice>(config, wiring);
  }
  return nullptr;
}

}  // namespace vpc
