// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/ide/channel.h"

namespace vpc {

uint8_t IdeChannel::read_missing(uint16_t offset) {
  IdeDevice* other = slots_[1 - selected_].get();
  if (other == nullptr) return bus_.empty_bus;
  switch (bus_.absent_device) {
    case AbsentDevice::Float:
      return bus_.empty_bus;
    case AbsentDevice::Mirror:
      return other->read(static_cast<TaskFile>(offset));
    case AbsentDevice::Zero:
      break;
  }
  // The present device answers for the missing one as the ATA rules have
  // it: status 0x00, the registers every device of the bus latched.
  const TaskFile reg = static_cast<TaskFile>(offset);
  if (reg == TaskFile::StatusCommand || reg == TaskFile::ErrorFeatures) return 0x00;
  return written_[offset];
}

}  // namespace vpc
