// Placeholder until the device models land: every position is empty.
#include "vpc/machine.h"

namespace vpc {

std::unique_ptr<IdeDevice> make_device(const DeviceConfig&, const DeviceWiring&) {
  return nullptr;
}

}  // namespace vpc
