// SPDX-License-Identifier: GPL-2.0-or-later
// An IDE channel: eight task-file registers at base+0..7, the alternate
// status / device control register at base+0x206, and two device slots.
// Bit 4 of drive/head selects device 0 or 1; reads come from the selected
// device, writes go to it. Where the selected slot is empty, its bus answers
// (ChannelConfig): a channel with no device reads its empty-bus value; a
// missing device beside a present one reads as the channel's absent-device
// rule says, and takes no command.
#pragma once

#include <cstdint>
#include <memory>

#include "vpc/board/port_map.h"
#include "vpc/config/machine_config.h"
#include "vpc/ide/device.h"

namespace vpc {

struct ChannelInfo {
  uint16_t base;
  int irq;
  uint16_t control() const { return static_cast<uint16_t>(base + 0x206); }
};

// The four channels of the PC, in the order of the drive positions.
inline constexpr ChannelInfo kChannels[4] = {{0x1F0, 14}, {0x170, 15}, {0x1E8, 11}, {0x168, 10}};

class IdeChannel {
 public:
  explicit IdeChannel(const ChannelConfig& bus = {}) : bus_(bus) {}

  void attach(int slot, std::unique_ptr<IdeDevice> device) { slots_[slot] = std::move(device); }
  IdeDevice* device(int slot) const { return slots_[slot].get(); }

  uint8_t read(uint16_t offset) {
    IdeDevice* d = slots_[selected_].get();
    return d ? d->read(static_cast<TaskFile>(offset)) : read_missing(offset);
  }
  void write(uint16_t offset, uint8_t value) {
    written_[offset] = value;
    if (offset == static_cast<uint16_t>(TaskFile::DriveHead)) selected_ = (value >> 4) & 1;
    if (IdeDevice* d = slots_[selected_].get()) d->write(static_cast<TaskFile>(offset), value);
  }
  uint64_t unchanged_until_ns(uint16_t offset) const {
    const IdeDevice* d = slots_[selected_].get();
    if (d == nullptr && bus_.absent_device == AbsentDevice::Mirror) d = slots_[1 - selected_].get();
    return d ? d->unchanged_until_ns(static_cast<TaskFile>(offset)) : 0;
  }

  // A 16-bit read: a word of the selected device's data register; at any
  // other register, it and the next.
  uint16_t read16(uint16_t offset) {
    if (offset != static_cast<uint16_t>(TaskFile::Data))
      return static_cast<uint16_t>(read(offset) | read(static_cast<uint16_t>(offset + 1)) << 8);
    if (IdeDevice* d = slots_[selected_].get()) return d->read_data();
    return static_cast<uint16_t>(read_missing(offset) * 0x0101);
  }

  // The eight task-file registers and the control register.
  void install_ports(PortMap& ports, const ChannelInfo& info) {
    PortRange task_file =
        member_ports<IdeChannel, &IdeChannel::read, &IdeChannel::write>(info.base, 8, *this);
    task_file.read16 = [](void* c, uint16_t offset) {
      return static_cast<IdeChannel*>(c)->read16(offset);
    };
    ports.install(task_file);
    ports.install(member_ports<IdeChannel, &IdeChannel::read_alternate_status,
                               &IdeChannel::write_device_control>(info.control(), 1, *this));
  }

 private:
  // The alternate status is the status of the selected device as a status
  // read gives it (the models' status reads change nothing but the busy
  // count, which stands for time passing). Device control is taken and
  // has no effect: nothing here models nIEN or a software reset.
  uint8_t read_alternate_status(uint16_t) {
    return read(static_cast<uint16_t>(TaskFile::StatusCommand));
  }
  void write_device_control(uint16_t, uint8_t) {}
  // A register of the selected slot, which is empty.
  uint8_t read_missing(uint16_t offset);

  ChannelConfig bus_;
  std::unique_ptr<IdeDevice> slots_[2];
  int selected_ = 0;
  // What the host last wrote to each register of the channel, whichever
  // device was selected: what a missing device's registers latched, as
  // every device of a bus sees every write (a present device here takes
  // only the writes made while it is selected).
  uint8_t written_[8] = {};
};

}  // namespace vpc
