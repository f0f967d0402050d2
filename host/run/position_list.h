// SPDX-License-Identifier: GPL-2.0-or-later
// Which drive is which, before anything runs: at each position of the
// channels named, the device kind by how it answers IDENTIFY DEVICE
// (0xEC), which a disk takes and a packet device aborts with its signature
// 0x14/0xEB in the cylinder registers, then its model, serial number and
// firmware revision from that command's words or from IDENTIFY PACKET
// DEVICE's (0xA1). These read-only commands, which every BIOS and operating
// system sends at start, and the drive selects are all that is written. A
// position where nothing answers within a bounded wait shows as empty: the
// listing never waits for ever.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vpc/ide/host_channel.h"
#include "vpc/machine.h"

namespace host {

// The ports the listing reads and writes, and the clock its waits count on.
class ListingPorts : public vpc::HostPorts {
 public:
  virtual uint64_t now_ns() = 0;
};

// A virtual PC's ports (its trace shows each access) and clock.
class MachineListingPorts : public ListingPorts {
 public:
  explicit MachineListingPorts(vpc::Machine& m) : m_(m) {}
  uint8_t in8(uint16_t port) override { return m_.port_in(port); }
  uint16_t in16(uint16_t port) override { return m_.port_in16(port); }
  void out8(uint16_t port, uint8_t value) override { m_.port_out(port, value); }
  uint64_t now_ns() override { return m_.clock.fresh_now_ns(); }

 private:
  vpc::Machine& m_;
};

// The real PC's ports, and the host's own clock.
class HostListingPorts : public ListingPorts {
 public:
  explicit HostListingPorts(vpc::HostPorts& ports) : ports_(ports) {}
  uint8_t in8(uint16_t port) override { return ports_.in8(port); }
  uint16_t in16(uint16_t port) override { return ports_.in16(port); }
  void out8(uint16_t port, uint8_t value) override { ports_.out8(port, value); }
  uint64_t now_ns() override;

 private:
  vpc::HostPorts& ports_;
};

// How long the listing waits at one position for busy to clear and for
// the command's answer.
inline constexpr uint64_t kListingWaitNs = 1'000'000'000;

enum class Answer {
  kEmpty,  // nothing answers: a floating bus, or no device behind the select
  // IDENTIFY DEVICE aborted without the packet signature, as a controller
  // answers for a position without a device: no disk may abort it, and a
  // packet device leaves its signature.
  kAborted,
  kBusy,    // busy all through the wait
  kDisk,    // IDENTIFY DEVICE answered
  kPacket,  // aborted it with the packet signature; IDENTIFY PACKET DEVICE answered
  kSilent,  // a device that answers neither command
};

struct PositionAnswer {
  int position = 0;
  Answer answer = Answer::kEmpty;
  uint16_t configuration = 0;  // word 0: the general configuration
  std::string model, serial, firmware_revision;
};

// The positions of these channels (0-3), in order.
std::vector<PositionAnswer> list_positions(ListingPorts& ports, const std::vector<int>& channels);

// One line a position: "position 2 (secondary master): ATAPI CD-ROM drive,
// model "TALMERO CD-ROM", serial VPC00002, firmware 1.05".
std::string position_lines(const std::vector<PositionAnswer>& answers);

}  // namespace host
