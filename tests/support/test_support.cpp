// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "vpc/board/cp437.h"

namespace testing_support {

// Plays a scripted session on a virtual machine and hands back what it left behind: the outcome,
// the screen and, if asked for, the port trace. The scenario builders prepare the input of run,
// and RunResult keeps the machine alive so that its cells can be read afterwards. The failing
// opens are made before the machine, which holds a pointer to them. view_map_text stands apart and
// writes a linker map for the program view.
RunResult run(const Scenario& s) {
  RunResult r;
  r.opens = std::make_unique<FailingOpens>();
  if (s.fail_open > 0) r.opens->fail(s.fail_open);
  r.machine = std::make_unique<vpc::Machine>(s.machine, s.clock, s.state_dir, nullptr,
                                             vpc::MachineSeams{.open_faults = r.opens.get()});
  for (const vpc::TimedKey& k : vpc::parse_key_script(s.keys)) r.machine->keyboard.push(k);
  r.machine->set_directory(s.dir);
  r.machine->set_deadline_ms(s.timeout_ms);
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* mem = s.trace ? open_memstream(&buffer, &size) : nullptr;
  std::unique_ptr<vpc::Trace> trace;
  if (mem) {
    trace = std::make_unique<vpc::Trace>(mem);
    r.machine->set_trace(trace.get());
  }
  r.outcome = host::run_program(*r.machine, s.words);
  if (mem) {
    // The memory stream sets buffer and size for good only when it is closed, so the copy comes
    // after; the buffer is then ours to free.
    std::fclose(mem);
    r.trace.assign(buffer, size);
    std::free(buffer);
    // The machine outlives this function in the result, but the trace does not, so it is detached
    // here.
    r.machine->set_trace(nullptr);
  }
  return r;
}

Scenario flash_scenario(const TempDir& dir) {
  Scenario s;
  s.words = {"v106"};
  s.dir = dir.str();
  s.keys = kWholeFlashKeys;
  return s;
}

Scenario flash_scenario(const TempDir& dir, const std::string& file) {
  dir.write("v106.vrd", file);
  Scenario s = flash_scenario(dir);
  s.trace = true;
  return s;
}

vpc::DeviceConfig& drive_config(Scenario& s) {
  // The reference points into the scenario itself, so a test changes the drive in place before it
  // calls run. It holds until the device list is changed.
  for (vpc::DeviceConfig& d : s.machine.devices)
    if (d.position == 2) return d;
  throw std::logic_error("no device at position 2 in the scenario's machine");
}

std::string RunResult::row(int row) const {
  return text(row, 1, 80);
}

std::string RunResult::text(int row, int first, int last) const {
  std::string out;
  for (int c = first; c <= last; ++c)
    vpc::append_cp437_utf8(out, machine->cell_char(c - 1, row - 1));
  return out;
}

std::string view_map_text(size_t image_size, unsigned first, const std::string& leave_out) {
  std::string text = "Linker script and memory map\n\n";
  char line[96];
  // A .COM image is loaded at 0x100, so one of 0x200 bytes ends at 0x300.
  std::snprintf(line, sizeof line,
                "                0x%08zx                        __image_end = .\n",
                0x100 + image_size);
  if (leave_out != "__image_end") text += line;
  unsigned at = first;
  for (const char* symbol : {"vulm::RunStage", "vulm::PageCounter", "vulm::NumOfPages",
                             "vulm::ResendErrorCounter", "vulm::L_counter", "vulm::DriveErrorText",
                             "vulm::console", "vulm::VerNum", "vulm::Drive2_B_upgraded"}) {
    std::snprintf(line, sizeof line, "                0x%08x                %s\n", at, symbol);
    if (leave_out != symbol) text += line;
    // The address moves on for the symbol left out too, so the others stay where they were: with
    // first 0x400 the third is at 0x420 in either case.
    at += 16;
  }
  return text;
}

}  // namespace testing_support
