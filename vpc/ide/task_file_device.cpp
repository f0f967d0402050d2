// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/ide/task_file_device.h"

#include "vpc/board/pic.h"

namespace vpc {

const TaskFileDevice::CommandEntry TaskFileDevice::kCommands[] = {
    {kCommandDeviceReset, &TaskFileDevice::device_reset},
    {kCommandReadBuffer, &TaskFileDevice::read_buffer},
    {kCommandIdentifyDevice, &TaskFileDevice::identify_device},
    {kCommandIdentifyPacketDevice, &TaskFileDevice::identify_packet_device},
};

TaskFileDevice::TaskFileDevice(const DeviceConfig& config, const DeviceWiring& wiring,
                               uint8_t aborted_status)
    : config_(config),
      wiring_(wiring),
      aborted_status_(config.abort_status.value_or(aborted_status)) {}

uint8_t TaskFileDevice::read(TaskFile r) {
  switch (r) {
    case TaskFile::StatusCommand:
      return read_status();
    case TaskFile::ErrorFeatures:
      return error_;
    default:
      return reg(r);
  }
}

void TaskFileDevice::write(TaskFile r, uint8_t value) {
  set_reg(r, value);
  if (r == TaskFile::StatusCommand) execute(value);
}

uint8_t TaskFileDevice::read_status() {
  if (stuck_busy_) return kStatusBusy;
  if (busy_reads_left_ > 0) {
    // The command ends with the last busy read: its interrupt comes now.
    if (--busy_reads_left_ == 0 && irq_when_ready_) raise_abort_irq();
    return kStatusBusy;
  }
  return status_;
}

void TaskFileDevice::execute(uint8_t code) {
  // A busy device takes no command but DEVICE RESET, the way out of a hang.
  if (busy() && code != kCommandDeviceReset) return;
  words_left_ = 0;  // a new command ends any transfer
  for (const CommandEntry& entry : kCommands) {
    if (entry.code == code) {
      (this->*entry.run)();
      return;
    }
  }
  unknown_command(code);
}

uint16_t TaskFileDevice::read_data() {
  if (words_left_ == 0) return IdeDevice::read_data();
  uint16_t word = offered_[offered_.size() - words_left_];
  if (--words_left_ == 0) finish(status_after_words_, error_);
  return word;
}

void TaskFileDevice::offer_words(const IdentifyWords& words, uint8_t status_after) {
  offered_ = words;
  words_left_ = words.size();
  status_after_words_ = status_after;
  finish(static_cast<uint8_t>(status_after | kStatusDataRequest), 0x00);
  if (wiring_.pic != nullptr) wiring_.pic->raise(wiring_.irq);
}

void TaskFileDevice::unknown_command(uint8_t) {
  abort_command();
  raise_abort_irq();
}

void TaskFileDevice::finish(uint8_t status, uint8_t error) {
  status_ = status;
  error_ = error;
}

void TaskFileDevice::start_busy() {
  irq_when_ready_ = false;
  busy_reads_left_ = config_.reset_busy_reads;
  stuck_busy_ = config_.faults.stuck_busy;
}

void TaskFileDevice::raise_abort_irq() {
  irq_when_ready_ = busy();
  if (!irq_when_ready_ && wiring_.pic != nullptr && config_.abort_irq)
    wiring_.pic->raise(wiring_.irq);
}

void TaskFileDevice::raise_command_irqs() {
  if (wiring_.pic == nullptr) return;
  for (uint32_t i = 0; i < config_.irqs_per_command; ++i) wiring_.pic->raise(wiring_.irq);
}

}  // namespace vpc
