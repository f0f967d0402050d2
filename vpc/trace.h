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
  // Writes to an open stream; the caller keeps it.
  explicit Trace(std::FILE* out) : out_(out) {}

  void in(uint16_t port, uint8_t value) { std::fprintf(out_, "in %04X %02X\n", port, value); }
  void in16(uint16_t port, uint16_t value) { std::fprintf(out_, "inw %04X %04X\n", port, value); }
  void out(uint16_t port, uint8_t value) { std::fprintf(out_, "out %04X %02X\n", port, value); }
  void delay(unsigned ms) { std::fprintf(out_, "delay %u\n", ms); }
  void cli() { std::fputs("cli\n", out_); }
  void sti() { std::fputs("sti\n", out_); }
  void getvect(uint8_t v) { std::fprintf(out_, "getvect %02X\n", v); }
  void setvect(uint8_t v) { std::fprintf(out_, "setvect %02X\n", v); }
  void irq(int line) { std::fprintf(out_, "irq %d\n", line); }
  void getch(uint8_t code) { std::fprintf(out_, "getch %02X\n", code); }
  void exit(int status) { std::fprintf(out_, "exit %d\n", status); }
  void returned() { std::fputs("return\n", out_); }

 private:
  std::FILE* out_;
};

}  // namespace vpc
