// SPDX-License-Identifier: GPL-2.0-or-later
// The event trace of a run: one line per platform event, hex in upper case.
//   in PPPP VV | out PPPP VV | delay MS | cli | sti | getvect VV |
//   setvect VV | irq N | getch VV | exit N | return
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "vpc/ide/device.h"

namespace vpc {

// What a port is, for people reading a trace ("01F5 cylinder high, channel
// 0"); the trace itself keeps its plain hex. Empty for a port nothing answers.
std::string port_name(uint16_t port);
// The port of a task-file register of channel 0-3.
uint16_t task_file_port(int channel, TaskFile reg);
// A port access's line as the trace writes it, so that a test can name the
// register: out_line(task_file_port(2, TaskFile::StatusCommand), 0xE4).
std::string in_line(uint16_t port, uint8_t value);
std::string out_line(uint16_t port, uint8_t value);

class Trace {
 public:
  static constexpr uint64_t kNoLimit = UINT64_MAX;
  // Writes to an open stream; the caller keeps it. Past limit bytes the
  // trace ends with one line that says so ("# the trace ends here: ...")
  // and takes no more events: a run's port reads would otherwise fill a
  // disk.
  explicit Trace(std::FILE* out, uint64_t limit = kNoLimit) : out_(out), limit_(limit) {}

  void in(uint16_t port, uint8_t value) { line("in %04X %02X\n", port, value); }
  void in16(uint16_t port, uint16_t value) { line("inw %04X %04X\n", port, value); }
  void out(uint16_t port, uint8_t value) { line("out %04X %02X\n", port, value); }
  void delay(unsigned ms) { line("delay %u\n", ms); }
  void cli() { put("cli\n", 4); }
  void sti() { put("sti\n", 4); }
  void getvect(uint8_t v) { line("getvect %02X\n", v); }
  void setvect(uint8_t v) { line("setvect %02X\n", v); }
  void irq(int number) { line("irq %d\n", number); }
  void getch(uint8_t code) { line("getch %02X\n", code); }
  void exit(int status) { line("exit %d\n", status); }
  void returned() { put("return\n", 7); }

  // The limit was reached: the trace ends before its run did.
  bool cut() const { return cut_; }
  uint64_t limit() const { return limit_; }

 private:
  template <typename... Values>
  void line(const char* format, Values... values) {
    char text[32];
    int n = std::snprintf(text, sizeof text, format, values...);
    if (n > 0) put(text, static_cast<size_t>(n));
  }
  void put(const char* text, size_t n);

  std::FILE* out_;
  uint64_t limit_;
  uint64_t written_ = 0;
  bool cut_ = false;
};

}  // namespace vpc
