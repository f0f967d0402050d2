// SPDX-License-Identifier: GPL-2.0-or-later
// The resends an operator reads: every frame the program sent again at the
// drive's request, counted without end. The program's own count is a signed
// 16-bit number that wraps after 32767 (its screen and its warning from the
// 5555th keep that); read often enough, its steps add up to the true count.
#pragma once

#include <cstdint>

namespace host {

class ResendCount {
 public:
  // The program's counter now. Read at least once every 65535 resends (a
  // front end's poll comes every few thousand platform calls, and each
  // resend makes some), no step is lost.
  void observe(int counter) {
    auto now = static_cast<uint16_t>(counter);
    total_ += static_cast<uint16_t>(now - last_);
    last_ = now;
  }
  uint64_t total() const { return total_; }

 private:
  uint16_t last_ = 0;  // the program starts its count at 0
  uint64_t total_ = 0;
};

}  // namespace host
