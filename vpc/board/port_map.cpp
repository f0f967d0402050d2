// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/board/port_map.h"

#include <cstring>
#include <stdexcept>

namespace vpc {
namespace {

// Backs the port look-up so that it needs no null checks: slot 0 stands for ports nobody answers,
// and install fills in these two handlers wherever a range has none.
uint8_t read_nothing(void*, uint16_t) {
  return 0xFF;
}
void write_nothing(void*, uint16_t, uint8_t) {}

}  // namespace

PortMap::PortMap() {
  ranges_[0] = PortRange{0, 0, nullptr, &read_nothing, &write_nothing};
  std::memset(slot_, 0, sizeof slot_);
}

void PortMap::install(const PortRange& range) {
  // Numbers 1 to 255 fit the uint8_t slots; remove gives none back.
  if (used_ > kMaxRanges) throw std::length_error("the port map holds no more ranges");
  PortRange& r = ranges_[used_];
  r = range;
  if (r.read == nullptr) r.read = &read_nothing;
  if (r.write == nullptr) r.write = &write_nothing;
  // Counted in 32 bits: a 16-bit p would wrap after 0xFFFF and never end.
  for (uint32_t p = range.base; p < uint32_t{range.base} + range.count && p < 0x10000; ++p)
    slot_[p] = static_cast<uint8_t>(used_);
  ++used_;
}

void PortMap::remove(uint16_t base, uint16_t count) {
  for (uint32_t p = base; p < uint32_t{base} + count && p < 0x10000; ++p) slot_[p] = 0;
}

}  // namespace vpc
