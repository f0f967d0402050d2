// SPDX-License-Identifier: GPL-2.0-or-later
// A pass-through IDE channel: the task-file and device-control ports of a
// channel of the real PC, reached through HostPorts, inside an otherwise
// virtual machine. The drive's interrupts cannot reach a user program, but
// the IDE function's bus-master status register latches every interrupt of
// its channel (bit 2, cleared by writing 1); the machine polls it at every
// instruction boundary and raises the channel's line on the virtual 8259.
#pragma once

#include <cstdint>

#include "vpc/board/port_map.h"
#include "vpc/ide/channel.h"

namespace vpc {

class Pic;

// The real machine's I/O ports (inb/outb on Linux); a fake in tests.
class HostPorts {
 public:
  virtual ~HostPorts() = default;
  virtual uint8_t in8(uint16_t port) = 0;
  virtual uint16_t in16(uint16_t port) = 0;
  virtual void out8(uint16_t port, uint8_t value) = 0;
};

// Device control as a DOS PC's BIOS leaves it: interrupts on (nIEN clear).
inline constexpr uint8_t kDeviceControlAtStart = 0x08;
// Of a channel's eight-port bus-master block: the status register, and its bits.
inline constexpr uint16_t kBusMasterStatusOffset = 2;
inline constexpr uint8_t kBusMasterInterrupt = 0x04;
inline constexpr uint8_t kBusMasterKeep = 0x60;  // the drives' DMA-capable bits: read/write

class HostChannel {
 public:
  // bus_master: the channel's bus-master block, or 0 when it has none (then
  // no interrupt is ever seen).
  HostChannel(HostPorts& ports, const ChannelInfo& channel, uint16_t bus_master, Pic& pic, int irq);

  // The task file and device control, in place of what the map held there.
  void install_ports(PortMap& map, const ChannelInfo& channel) {
    PortRange task_file =
        member_ports<HostChannel, &HostChannel::read, &HostChannel::write>(channel.base, 8, *this);
    task_file.read16 = [](void* c, uint16_t offset) {
      return static_cast<HostChannel*>(c)->read16(offset);
    };
    map.install(task_file);
    map.install(member_ports<HostChannel, &HostChannel::read_control, &HostChannel::write_control>(
        channel.control(), 1, *this));
  }

  // What the BIOS did before the program: interrupts on at the drive, and
  // no interrupt left latched from earlier.
  void start();

  uint8_t read(uint16_t offset) { return ports_.in8(static_cast<uint16_t>(base_ + offset)); }
  uint16_t read16(uint16_t offset) { return ports_.in16(static_cast<uint16_t>(base_ + offset)); }
  void write(uint16_t offset, uint8_t value) {
    ports_.out8(static_cast<uint16_t>(base_ + offset), value);
  }
  // Alternate status (read) and device control (write).
  uint8_t read_control(uint16_t) { return ports_.in8(control_); }
  void write_control(uint16_t, uint8_t value) { ports_.out8(control_, value); }

  // One look at the bus-master status: a latched interrupt is cleared and
  // becomes one edge on the channel's line.
  void poll();

  bool has_bus_master() const { return bus_master_ != 0; }
  // Accesses of the bus-master status since the start (start() included):
  // the machine's, not the program's.
  uint64_t bus_master_polls() const { return polls_; }
  uint64_t bus_master_clears() const { return clears_; }

 private:
  bool take_latched_interrupt();

  HostPorts& ports_;
  uint16_t base_;
  uint16_t control_;
  uint16_t bus_master_;
  Pic& pic_;
  int irq_;
  uint64_t polls_ = 0;
  uint64_t clears_ = 0;
};

}  // namespace vpc
