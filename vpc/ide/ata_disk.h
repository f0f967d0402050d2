// SPDX-License-Identifier: GPL-2.0-or-later
// An ATA hard disk, as far as the program meets one: DEVICE RESET is not a
// disk command and is aborted (status 0x51, its interrupt), the cylinder
// registers as they were (0x00 since power-on: no packet signature); READ
// BUFFER is taken, offers its 512 bytes (all zero) and raises the IRQ.
// IDENTIFY DEVICE offers its 256 words (status 0x58 until the last is read,
// then 0x50) with an interrupt; IDENTIFY PACKET DEVICE, a packet device's
// command, is aborted.
#pragma once

#include "vpc/ide/task_file_device.h"

namespace vpc {

class AtaDisk : public TaskFileDevice {
 public:
  AtaDisk(const DeviceConfig& config, const DeviceWiring& wiring);
  uint8_t read(TaskFile reg) override;

 protected:
  void device_reset() override;
  void read_buffer() override;
  void identify_device() override;

 private:
  IdentifyWords identity_;
  static constexpr uint32_t kBufferBytes = 512;
  uint32_t buffer_bytes_left_ = 0;
};

}  // namespace vpc
