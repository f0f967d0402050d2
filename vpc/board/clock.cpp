// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/board/clock.h"

#include <thread>

namespace vpc {

Clock::Clock(ClockMode mode, uint32_t io_ns)
    : mode_(mode), io_ns_(io_ns), start_(std::chrono::steady_clock::now()) {}

uint64_t Clock::real_now_ns() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - start_)
                                   .count());
}

void Clock::advance_ns(uint64_t ns) {
  if (mode_ == ClockMode::Virtual)
    virtual_ns_ += ns;
  else {
    uint64_t before = real_now_ns();
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
    refresh_real();
    slept_ns_ += real_cached_ns_ - before;
  }
}

void Clock::advance_to_ns(uint64_t ns) {
  uint64_t now = now_ns();
  if (ns > now) advance_ns(ns - now);
}

}  // namespace vpc
