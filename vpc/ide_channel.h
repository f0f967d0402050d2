// An IDE channel: eight task-file registers at base+0..7 and two device
// slots. Bit 4 of drive/head selects device 0 or 1; reads come from the
// selected device, and an empty slot reads 0xFF and drops writes.
#pragma once

#include <cstdint>
#include <memory>

#include "vpc/ide_device.h"

namespace vpc {

struct ChannelInfo {
  uint16_t base;
  int irq;
};

// The four channels of the PC, in the order of the drive positions.
inline constexpr ChannelInfo kChannels[4] = {{0x1F0, 14}, {0x170, 15}, {0x1E8, 11}, {0x168, 10}};

class IdeChannel {
 public:
  void attach(int slot, std::unique_ptr<IdeDevice> device) { slots_[slot] = std::move(device); }
  IdeDevice* device(int slot) const { return slots_[slot].get(); }

  uint8_t read(uint16_t offset) {
    IdeDevice* d = slots_[selected_].get();
    return d ? d->read(static_cast<TaskFile>(offset)) : 0xFF;
  }
  void write(uint16_t offset, uint8_t value) {
    if (offset == static_cast<uint16_t>(TaskFile::DriveHead)) selected_ = (value >> 4) & 1;
    if (IdeDevice* d = slots_[selected_].get()) d->write(static_cast<TaskFile>(offset), value);
  }
  int selected() const { return selected_; }
  uint64_t unchanged_until_ns(uint16_t offset) const {
    const IdeDevice* d = slots_[selected_].get();
    return d ? d->unchanged_until_ns(static_cast<TaskFile>(offset)) : 0;
  }

 private:
  std::unique_ptr<IdeDevice> slots_[2];
  int selected_ = 0;
};

}  // namespace vpc
