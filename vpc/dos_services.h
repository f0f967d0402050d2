// SPDX-License-Identifier: GPL-2.0-or-later
// The BIOS and DOS of the virtual PC for a guest program on its CPU: the
// services vulm.com calls and only those, each one small function, traced
// with the same events as the host build's platform layer. Any other
// service stops the run with the interrupt, AH and the caller's CS:IP named.
//
//   int 21h  09h print string, 25h set vector, 35h get vector, 3Dh open,
//            3Eh close, 3Fh read, 40h write, 42h seek, 4400h device
//            information, 4Ch exit
//   int 16h  10h read key (enhanced keyboard); the key test reads the
//            BIOS keyboard buffer's head and tail

//   int 10h  02h set cursor, 03h cursor, 08h character and attribute,
//            0Eh teletype (the bell only), 0Fh video mode
//   int 15h  86h wait
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vpc/cpu_x86.h"
#include "vpc/machine.h"

namespace vpc {

class DosServices {
 public:
  // DOS gives handles from 5 on: 0-4 are the standard devices.
  static constexpr int kFirstFileHandle = 5;
  static constexpr int kStdout = 1;

  DosServices(Machine& m, Cpu& cpu);

  // Serves `int vector` with the CPU's registers.
  void serve(uint8_t vector);

  // The BIOS data the program reads itself, as a PC's timer and keyboard
  // interrupts keep it: the machine's BIOS brings its tick count and its
  // keyboard buffer up to date with the clock. Called whenever time may
  // have moved or a key was taken (port accesses, services); the tick's
  // sum runs only once a tick.
  void keep_bios_data();

  // One service, by vector and AH, replaced: a test-only build breaks one
  // on purpose to show that the equality suite notices.
  using Service = std::function<void(DosServices&)>;
  void replace(uint8_t vector, uint8_t ah, Service service);

  // BIOS and DOS calls served so far.
  uint64_t calls() const { return calls_; }

  Machine& machine() { return m_; }
  Cpu& cpu() { return cpu_; }

  // The services, public for replacements that wrap them.
  void print_string();
  void set_vector();
  void get_vector();
  void open_file();
  void close_file();
  void read_file();
  void write_file();
  void seek_file();
  void ioctl();
  void exit_program();
  void read_key();
  void set_cursor();
  void get_cursor();
  void read_cell();
  void teletype();
  void video_mode();
  void wait();

 private:
  uint16_t ax() const { return cpu_.reg(CpuReg::Ax); }
  uint8_t ah() const { return static_cast<uint8_t>(ax() >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax()); }
  void set_carry(bool on) { cpu_.set_flag(Cpu::kFlagCarry, on); }
  // A DOS error: carry set, AX the error code.
  void fail(uint16_t code);
  void dispatch(uint8_t vector);
  std::string guest_string(uint16_t segment, uint16_t offset, char end, int limit) const;
  void unknown(uint8_t vector);
  // Text to the harness's standard output, DOS line ends made Unix ones.
  void to_stdout(const std::string& text);
  uint8_t active_page() const;

  Machine& m_;
  Cpu& cpu_;
  struct Replacement {
    uint8_t vector;
    uint8_t ah;
    Service service;
  };
  std::vector<Replacement> replacements_;
  uint64_t calls_ = 0;
  uint64_t next_tick_ns_ = 0;  // the clock time at which the tick count next changes
};

}  // namespace vpc
