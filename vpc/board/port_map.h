// SPDX-License-Identifier: GPL-2.0-or-later
// The I/O port space of the PC: each device block installs the ranges of
// ports it answers, {base, count, read, write}, as QEMU's portio lists and
// dosbox-staging's per-chip handlers do. A port nobody answers reads 0xFF
// and drops writes. A range installed over ports already taken replaces
// them (a pass-through channel in place of a virtual one). A 16-bit read
// reaches a range's 16-bit handler where it has one (the IDE data
// register), else the port and the next one, as on an 8-bit bus.
#pragma once

#include <cstdint>

namespace vpc {

// A handler gets its device and the port's offset from the range's base.
using PortRead = uint8_t (*)(void* device, uint16_t offset);
using PortWrite = void (*)(void* device, uint16_t offset, uint8_t value);
using PortRead16 = uint16_t (*)(void* device, uint16_t offset);

struct PortRange {
  uint16_t base;
  uint16_t count;
  void* device;
  PortRead read;                // nullptr: reads 0xFF
  PortWrite write;              // nullptr: writes dropped
  PortRead16 read16 = nullptr;  // nullptr: two 8-bit reads
};

// A range whose handlers are T's member functions.
template <class T, uint8_t (T::*Read)(uint16_t), void (T::*Write)(uint16_t, uint8_t)>
PortRange member_ports(uint16_t base, uint16_t count, T& device) {
  return PortRange{
      base, count, &device,
      [](void* d, uint16_t offset) { return (static_cast<T*>(d)->*Read)(offset); },
      [](void* d, uint16_t offset, uint8_t value) { (static_cast<T*>(d)->*Write)(offset, value); }};
}

class PortMap {
 public:
  // Ranges a map holds over its life, replaced ones included.
  static constexpr int kMaxRanges = 255;

  PortMap();

  // Throws std::length_error past kMaxRanges.
  void install(const PortRange& range);
  // The ports go back to answering nothing.
  void remove(uint16_t base, uint16_t count);

  // One table look-up and the handler: the exchange makes seven a pair, so
  // the tables sit in the map itself and every range has both handlers.
  uint8_t read(uint16_t port) const {
    const PortRange& r = ranges_[slot_[port]];
    return r.read(r.device, static_cast<uint16_t>(port - r.base));
  }
  uint16_t read16(uint16_t port) const {
    const PortRange& r = ranges_[slot_[port]];
    if (r.read16 != nullptr) return r.read16(r.device, static_cast<uint16_t>(port - r.base));
    return static_cast<uint16_t>(read(port) | read(static_cast<uint16_t>(port + 1)) << 8);
  }
  void write(uint16_t port, uint8_t value) const {
    const PortRange& r = ranges_[slot_[port]];
    r.write(r.device, static_cast<uint16_t>(port - r.base), value);
  }
  // Whether anything answers this port.
  bool mapped(uint16_t port) const { return slot_[port] != 0; }

 private:
  PortRange ranges_[kMaxRanges + 1];  // [0]: nothing answers
  int used_ = 1;
  uint8_t slot_[0x10000];  // per port, its range in ranges_
};

}  // namespace vpc
