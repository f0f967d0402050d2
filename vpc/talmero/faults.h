// SPDX-License-Identifier: GPL-2.0-or-later
// What a machine file does to a TALMERO loader to test the program's side:
// a seeded chance of one flipped bit in a frame, forced replies at chosen
// exchanges, and a loader that stops acknowledging after some exchanges.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "vpc/config/machine_config.h"

namespace vpc {

class LoaderFaults {
 public:
  explicit LoaderFaults(const DeviceFaults& faults);

  // A frame begins. Damage, when the dice ask for it, lands on one bit of a
  // byte below likely_length (the loader's guess: the last frame's length);
  // a shorter frame arrives intact. At most one byte of a frame is damaged,
  // so the word-sum checksums always catch it.
  void frame_begins(int likely_length);
  // Byte number index of the frame as it arrives on the cable.
  uint8_t arrive(int index, uint8_t byte) const {
    return index == damaged_index_ ? static_cast<uint8_t>(byte ^ damaged_mask_) : byte;
  }

  // The reply forced at this exchange (counted from 1), if any.
  std::optional<uint8_t> forced_reply(uint64_t exchange) const;
  // From this exchange on the loader never acknowledges again.
  bool stopped(uint64_t exchange) const { return stop_after_ != 0 && exchange > stop_after_; }

 private:
  uint64_t next_random();  // splitmix64: the same sequence on every host

  uint64_t state_;
  double rate_;
  uint64_t stop_after_;
  std::map<uint64_t, uint8_t> replies_;
  int damaged_index_ = -1;
  uint8_t damaged_mask_ = 0;
};

}  // namespace vpc
