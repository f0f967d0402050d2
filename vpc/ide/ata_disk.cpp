// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/ide/ata_disk.h"

namespace vpc {
namespace {

constexpr uint8_t kStatusIdle = kStatusReady | kStatusSeekComplete;

}  // namespace

AtaDisk::AtaDisk(const DeviceConfig& config, const DeviceWiring& wiring)
    : TaskFileDevice(config, wiring, kStatusDiskAborted),
      identity_(disk_identify(identify_texts(config, wiring.position, {}))) {
  set_reg(TaskFile::SectorCount, 0x01);
  set_reg(TaskFile::SectorNumber, 0x01);
  finish(kStatusIdle, 0x01);
}

uint8_t AtaDisk::read(TaskFile r) {
  if (r == TaskFile::Data && buffer_bytes_left_ > 0) {
    // The buffer's bytes; when the last is read the request is over.
    if (--buffer_bytes_left_ == 0) finish(kStatusIdle, 0x00);
    return 0x00;
  }
  return TaskFileDevice::read(r);
}

void AtaDisk::device_reset() {
  buffer_bytes_left_ = 0;
  abort_command();
  start_busy();
  raise_abort_irq();
}

void AtaDisk::identify_device() {
  buffer_bytes_left_ = 0;
  offer_words(identity_, kStatusIdle);
}

void AtaDisk::read_buffer() {
  buffer_bytes_left_ = kBufferBytes;
  finish(kStatusIdle | kStatusDataRequest, 0x00);
  raise_command_irqs();
}

}  // namespace vpc
