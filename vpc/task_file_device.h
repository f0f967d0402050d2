// SPDX-License-Identifier: GPL-2.0-or-later
// What the IDE device models share: the task-file registers as the host
// last wrote them, the status and error a command leaves, the busy reads
// after DEVICE RESET, and one command table with one central pre-check.
#pragma once

#include <cstdint>

#include "vpc/ide_device.h"
#include "vpc/machine_config.h"

namespace vpc {

// Status register bits.
inline constexpr uint8_t kStatusBusy = 0x80;
inline constexpr uint8_t kStatusReady = 0x40;
inline constexpr uint8_t kStatusSeekComplete = 0x10;
inline constexpr uint8_t kStatusDataRequest = 0x08;
inline constexpr uint8_t kStatusError = 0x01;
// Error register: the command was aborted.
inline constexpr uint8_t kErrorAbort = 0x04;

// Command codes the models know.
inline constexpr uint8_t kCommandDeviceReset = 0x08;
inline constexpr uint8_t kCommandReadBuffer = 0xE4;

class TaskFileDevice : public IdeDevice {
 public:
  uint8_t read(TaskFile reg) override;
  void write(TaskFile reg, uint8_t value) override;

 protected:
  TaskFileDevice(const DeviceConfig& config, const DeviceWiring& wiring);

  // The commands, reached through the table in write().
  virtual void device_reset() = 0;
  virtual void read_buffer() = 0;
  // Any code the table does not hold.
  virtual void unknown_command(uint8_t code);

  // A command ends: the status and error it leaves.
  void finish(uint8_t status, uint8_t error);
  void abort_command() { finish(kStatusReady | kStatusSeekComplete | kStatusError, kErrorAbort); }
  // DEVICE RESET's busy time: status reads show 0x80 this many times first
  // (for ever with the stuck_busy fault).
  void start_busy();
  bool busy() const { return stuck_busy_ || busy_reads_left_ > 0; }
  // Raises the device's IRQ irqs_per_command times (the PIC keeps each edge).
  void raise_command_irqs();

  uint8_t reg(TaskFile r) const { return registers_[static_cast<int>(r)]; }
  void set_reg(TaskFile r, uint8_t value) { registers_[static_cast<int>(r)] = value; }
  uint8_t status() const { return status_; }
  uint8_t error() const { return error_; }
  const DeviceConfig& config() const { return config_; }
  const DeviceWiring& wiring() const { return wiring_; }

 private:
  uint8_t read_status();
  void execute(uint8_t code);

  struct CommandEntry {
    uint8_t code;
    void (TaskFileDevice::*run)();
  };
  static const CommandEntry kCommands[];

  DeviceConfig config_;
  DeviceWiring wiring_;
  // What the host last wrote to each register; the status/command slot is
  // the last command code.
  uint8_t registers_[8] = {};
  uint8_t status_ = 0;
  uint8_t error_ = 0;
  uint32_t busy_reads_left_ = 0;
  bool stuck_busy_ = false;
};

}  // namespace vpc
