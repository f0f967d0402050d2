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
#include <map>
#include <optional>
#include <string>

#include "vpc/cpu/x86.h"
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

  // BIOS and DOS calls served so far, in all and by vector << 8 | AH, and
  // the bytes the file reads have moved into the guest's memory.
  uint64_t calls() const { return calls_; }
  const std::map<uint16_t, uint64_t>& calls_by_service() const { return calls_by_service_; }
  uint64_t bytes_read() const { return bytes_read_; }
  // A guest that makes this many calls while the virtual clock stands still
  // (none of them a wait, no port access between) does nothing but call:
  // each further call takes kStillCallNs (a millisecond, as if it waited for
  // the timer), so that it reaches the time limit.
  static constexpr uint64_t kStillCalls = uint64_t{1} << 18;
  static constexpr uint64_t kStillCallNs = 1000000;
  // The most calls so far while the clock stood still.
  uint64_t most_still_calls() const { return most_still_calls_; }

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
  // Stops the run: the call has no service on this virtual PC.
  void not_a_service(uint8_t vector) { unknown(vector); }

 private:
  uint16_t ax() const { return cpu_.reg(CpuReg::Ax); }
  uint8_t ah() const { return static_cast<uint8_t>(ax() >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax()); }
  void set_carry(bool on) { cpu_.set_flag(Cpu::kFlagCarry, on); }
  // A DOS error: carry set, AX the error code.
  void fail(uint16_t code);
  // The guest asked for what no DOS could do: the run stops, naming the
  // call, where it was made and what was wrong.
  void guest_fault(uint8_t vector, const std::string& what);
  void dispatch(uint8_t vector);
  // The guest's text up to (not with) end, read within its segment; none
  // when end is not among the first limit bytes.
  std::optional<std::string> guest_string(uint16_t segment, uint16_t offset, char end,
                                          int limit) const;
  // The machine's file of a guest's handle, or -1 when none is open there.
  int file_of(uint16_t handle) const;
  void unknown(uint8_t vector);
  // Text to the harness's standard output, DOS line ends made Unix ones
  // (the machine bounds what it keeps, as for the host build).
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
  std::map<uint16_t, uint64_t> calls_by_service_;
  uint64_t bytes_read_ = 0;
  uint64_t still_since_ns_ = 0;  // the clock time of the calls counted in still_calls_
  uint64_t still_calls_ = 0;
  uint64_t most_still_calls_ = 0;
  uint64_t next_tick_ns_ = 0;  // the clock time at which the tick count next changes
};

}  // namespace vpc
