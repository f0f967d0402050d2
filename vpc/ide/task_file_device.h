// SPDX-License-Identifier: GPL-2.0-or-later
// What the IDE device models share: the task-file registers as the host
// last wrote them, the status and error a command leaves, the busy reads
// after DEVICE RESET, and one command table with one central pre-check.
// An aborted command leaves every register but status and error as it was,
// and interrupts as every command that ends does (abort_irq), as QEMU's and
// Bochs's models do.
#pragma once

#include <cstdint>

#include "vpc/config/machine_config.h"
#include "vpc/ide/device.h"
#include "vpc/ide/identify_data.h"

namespace vpc {

// Status register bits.
inline constexpr uint8_t kStatusBusy = 0x80;
inline constexpr uint8_t kStatusReady = 0x40;
inline constexpr uint8_t kStatusSeekComplete = 0x10;
inline constexpr uint8_t kStatusDataRequest = 0x08;
inline constexpr uint8_t kStatusError = 0x01;
// What an aborted command leaves in the status register, by kind: a disk
// keeps bit 4 (seek complete, which the rules leave as it was), a packet
// device clears it (bit 4 is SERV there: no service request).
inline constexpr uint8_t kStatusDiskAborted = kStatusReady | kStatusSeekComplete | kStatusError;
inline constexpr uint8_t kStatusPacketAborted = kStatusReady | kStatusError;
// Error register: the command was aborted.
inline constexpr uint8_t kErrorAbort = 0x04;

// Command codes the models know.
inline constexpr uint8_t kCommandDeviceReset = 0x08;
inline constexpr uint8_t kCommandReadBuffer = 0xE4;
inline constexpr uint8_t kCommandIdentifyDevice = 0xEC;
inline constexpr uint8_t kCommandIdentifyPacketDevice = 0xA1;

class TaskFileDevice : public IdeDevice {
 public:
  uint8_t read(TaskFile reg) override;
  void write(TaskFile reg, uint8_t value) override;
  uint16_t read_data() override;

 protected:
  // aborted_status: what an aborted command leaves in the status register
  // unless the machine file says otherwise.
  TaskFileDevice(const DeviceConfig& config, const DeviceWiring& wiring, uint8_t aborted_status);

  // The commands, reached through the table in write().
  virtual void device_reset() = 0;
  virtual void read_buffer() = 0;
  // The IDENTIFY commands: aborted as an unknown code, unless the kind
  // answers one (a disk the first, a packet device the second).
  virtual void identify_device() { unknown_command(kCommandIdentifyDevice); }
  virtual void identify_packet_device() { unknown_command(kCommandIdentifyPacketDevice); }
  // Any code the table does not hold: aborted, with its interrupt.
  virtual void unknown_command(uint8_t code);

  // A command offers these words through the data register: the status
  // shows a data request until the last is read, then status_after; its
  // interrupt comes at once.
  void offer_words(const IdentifyWords& words, uint8_t status_after);

  // A command ends: the status and error it leaves.
  void finish(uint8_t status, uint8_t error);
  void abort_command() { finish(aborted_status_, kErrorAbort); }
  // The interrupt of an aborted command other than 0xE4 (which has
  // raise_command_irqs): one, unless abort_irq is off; while the device
  // shows busy, when the busy time ends (never for the stuck_busy fault).
  void raise_abort_irq();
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
  uint8_t aborted_status_;
  uint8_t status_ = 0;
  uint8_t error_ = 0;
  uint32_t busy_reads_left_ = 0;
  bool stuck_busy_ = false;
  bool irq_when_ready_ = false;  // an aborted command's interrupt waits for the busy time
  IdentifyWords offered_{};
  size_t words_left_ = 0;  // of offered_, still to be read
  uint8_t status_after_words_ = 0;
};

}  // namespace vpc
