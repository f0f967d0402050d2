// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard: the keys on their way to the BIOS's keyboard buffer, in
// order, each a BIOS key word (scan code and character, vpc/board/pc_keys.h) with
// the time it arrives. The front end that knows both halves of a key (the
// key script, the terminal) fills it; the BIOS takes each key into its
// buffer once it and every key before it have arrived and there is room.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace vpc {

struct TimedKey {
  uint16_t word;   // scan code high, character low
  uint64_t at_ns;  // arrival, on the machine's clock
  uint8_t character() const { return static_cast<uint8_t>(word); }
  uint8_t scan_code() const { return static_cast<uint8_t>(word >> 8); }
};

class Keyboard {
 public:
  void push(TimedKey key) {
    keys_.push_back(key);
    next_at_ns_ = keys_.front().at_ns;
  }
  // The next key has arrived. Asked at every turn of the program's loops:
  // one compare.
  bool waiting(uint64_t now_ns) const { return next_at_ns_ <= now_ns; }
  // The next key, whether it has arrived or not; none when the script is done.
  std::optional<TimedKey> next() const {
    if (keys_.empty()) return std::nullopt;
    return keys_.front();
  }
  // A key that arrives before every key still on its way.
  void push_front(TimedKey key) {
    keys_.push_front(key);
    next_at_ns_ = key.at_ns;
  }
  TimedKey take() {
    TimedKey key = keys_.front();
    keys_.pop_front();
    next_at_ns_ = keys_.empty() ? kNone : keys_.front().at_ns;
    return key;
  }
  // Keys not yet in the BIOS's buffer.
  size_t size() const { return keys_.size(); }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;
  std::deque<TimedKey> keys_;
  uint64_t next_at_ns_ = kNone;  // when the first key arrives
};

}  // namespace vpc
