// SPDX-License-Identifier: GPL-2.0-or-later
// The real-mode address space: 1 MiB, segment * 16 + offset, wrapping at
// 1 MiB as with the A20 line off. Holds the BIOS data area at 0040:0000 and
// the text memory of both adapters (B000:0000 mono, B800:0000 colour).
#pragma once

#include <cstdint>
#include <vector>

namespace vpc {

class AddressSpace {
 public:
  static constexpr uint32_t kSize = 1u << 20;
  static constexpr uint16_t kBiosDataSegment = 0x0040;
  static constexpr uint16_t kMonoSegment = 0xB000;
  static constexpr uint16_t kColorSegment = 0xB800;

  AddressSpace() : bytes_(kSize, 0) {}

  static uint32_t linear(uint16_t segment, uint16_t offset) {
    return ((uint32_t{segment} << 4) + offset) & (kSize - 1);
  }
  uint8_t read8(uint16_t segment, uint16_t offset) const { return bytes_[linear(segment, offset)]; }
  void write8(uint16_t segment, uint16_t offset, uint8_t value) {
    bytes_[linear(segment, offset)] = value;
  }
  uint16_t read16(uint16_t segment, uint16_t offset) const {
    return static_cast<uint16_t>(read8(segment, offset) |
                                 read8(segment, static_cast<uint16_t>(offset + 1)) << 8);
  }
  // The whole 1 MiB in one block, linear address 0 first: what a CPU
  // emulator maps as the guest's memory.
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }

  void write16(uint16_t segment, uint16_t offset, uint16_t value) {
    write8(segment, offset, static_cast<uint8_t>(value));
    write8(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace vpc
