// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard buffer: key codes in order, each with the time it arrives. A
// key is there once it and every key before it have arrived. kbhit looks,
// getch takes. An extended key is two codes: 0, then its scan code.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace vpc {

struct TimedKey {
  uint8_t code;
  uint64_t at_ns;  // arrival, on the machine's clock
};

class Keyboard {
 public:
  void push(TimedKey key) {
    keys_.push_back(key);
    next_at_ns_ = keys_.front().at_ns;
    ++count_;
  }
  // Asked at every turn of the program's loops: one compare.
  bool waiting(uint64_t now_ns) const { return next_at_ns_ <= now_ns; }
  // The next key, whether it has arrived or not; none when the script is done.
  std::optional<TimedKey> next() const {
    if (keys_.empty()) return std::nullopt;
    return keys_.front();
  }
  uint8_t take() {
    uint8_t code = keys_.front().code;
    keys_.pop_front();
    next_at_ns_ = keys_.empty() ? kNone : keys_.front().at_ns;
    --count_;
    return code;
  }
  // Kept apart from the queue: kbhit asks at every turn of a polling loop.
  size_t size() const { return count_; }
  // The key at this place in the queue, 0 being the next one.
  const TimedKey& at(size_t index) const { return keys_[index]; }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;
  std::deque<TimedKey> keys_;
  uint64_t next_at_ns_ = kNone;  // when the first key arrives
  size_t count_ = 0;
};

}  // namespace vpc
