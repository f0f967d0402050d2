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
    return mode_ == ClockMode::Virtual ? virtual_ns_ : real_now_ns();
  }
  uint64_t now_ms() const { return now_ns() / 1000000; }
  // One port access.
  void io() { virtual_ns_ += io_ns_; }
  // Let time pass: virtual time jumps, the real clock sleeps.
  void advance_ns(uint64_t ns);
  // Virtual time moves to at least this point (waiting for a timed key).
  void advance_to_ns(uint64_t ns);

 private:
  uint64_t real_now_ns() const;

  ClockMode mode_;
  uint32_t io_ns_;
  uint64_t virtual_ns_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vpc
