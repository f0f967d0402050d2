// SPDX-License-Identifier: GPL-2.0-or-later
// Time of the virtual PC. Virtual: time moves only by port accesses and
// delays, so a run takes no wall time. Real: the host's steady clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace vpc {

enum class ClockMode { Virtual, Real };

class Clock {
 public:
  explicit Clock(ClockMode mode = ClockMode::Virtual, uint32_t io_ns = 1000);

  ClockMode mode() const { return mode_; }
  uint64_t now_ns() const {
    if (mode_ == ClockMode::Virtual) return virtual_ns_;
    // Polling loops ask for the time at every port access; reading the host
    // clock every few calls keeps that cheap and is still sub-microsecond.
    if (--real_countdown_ <= 0) refresh_real();
    return real_cached_ns_;
  }
  uint64_t now_ms() const { return now_ns() / 1000000; }
  // The time now, the host clock read afresh (for waits that sleep).
  uint64_t fresh_now_ns() const {
    if (mode_ == ClockMode::Real) refresh_real();
    return now_ns();
  }
  // One port access.
  void io() { virtual_ns_ += io_ns_; }
  // Let time pass: virtual time jumps, the real clock sleeps.
  void advance_ns(uint64_t ns);
  // Virtual time moves to at least this point (waiting for a timed key).
  void advance_to_ns(uint64_t ns);
  // Host time spent sleeping for the real clock's delays and key waits.
  uint64_t slept_ns() const { return slept_ns_; }

 private:
  uint64_t real_now_ns() const;
  void refresh_real() const {
    real_countdown_ = kRealRefreshEvery;
    real_cached_ns_ = real_now_ns();
  }
  static constexpr int kRealRefreshEvery = 32;

  ClockMode mode_;
  uint32_t io_ns_;
  uint64_t virtual_ns_ = 0;
  std::chrono::steady_clock::time_point start_;
  uint64_t slept_ns_ = 0;
  mutable uint64_t real_cached_ns_ = 0;
  mutable int real_countdown_ = 0;
};

}  // namespace vpc
