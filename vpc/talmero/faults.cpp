// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/talmero/faults.h"

namespace vpc {

LoaderFaults::LoaderFaults(const DeviceFaults& faults)
    : state_(faults.seed),
      rate_(faults.frame_error_rate),
      stop_after_(faults.stop_after_exchanges) {
  // A later entry for the same exchange wins, as it would in a list read in order.
  for (const ForcedReply& r : faults.replies) replies_[r.exchange] = r.reply & 0x7F;
}

uint64_t LoaderFaults::next_random() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

void LoaderFaults::frame_begins(int likely_length) {
  damaged_index_ = -1;
  damaged_mask_ = 0;
  if (rate_ <= 0.0) return;  // no dice thrown: a fault-free drive stays deterministic
  double chance = static_cast<double>(next_random() >> 11) * 0x1.0p-53;
  if (chance >= rate_ || likely_length <= 0) return;
  uint64_t pick = next_random();
  damaged_index_ = static_cast<int>(pick % static_cast<uint64_t>(likely_length));
  damaged_mask_ = static_cast<uint8_t>(1u << ((pick >> 32) % 8));
}

std::optional<uint8_t> LoaderFaults::forced_reply(uint64_t exchange) const {
  auto it = replies_.find(exchange);
  if (it == replies_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vpc
