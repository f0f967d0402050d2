// SPDX-License-Identifier: GPL-2.0-or-later
// Shared test helpers: a scripted run of the host build on a virtual PC, and
// readers for the screen it left; with the machine's own helpers
// (tests/support/vpc/machine_support.h: the scratch folder, the trace's
// lines, the drive).
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/view/program_view.h"
#include "host/view/run.h"
#include "tests/support/vpc/machine_support.h"
#include "vpc/config/key_script.h"
#include "vpc/machine.h"
#include "vpc/screen_dump.h"
#include "vpc/talmero/drive.h"

namespace testing_support {

struct Scenario {
  vpc::MachineConfig machine = vpc::MachineConfig::default_machine();
  std::vector<std::string> words;
  std::string keys;
  std::string dir = ".";
  std::string state_dir;
  bool trace = false;
  uint64_t timeout_ms = 3600000;
  int fail_open = 0;  // make this open (counted from 1) fail
  vpc::ClockMode clock = vpc::ClockMode::Virtual;
};

// The screen dump of a run of the host build.
inline std::string screen_dump(const vpc::Machine& m) {
  return host::screen_dump(m, host::host_program_view());
}

struct RunResult {
  std::unique_ptr<FailingOpens> opens;  // outlives the machine
  std::unique_ptr<vpc::Machine> machine;
  host::RunOutcome outcome;
  std::string trace;  // when asked for
  std::string screen() const { return screen_dump(*machine); }
  // One screen row (1-based) as UTF-8.
  std::string row(int row) const;
  // Characters of a row from column first to last (1-based, inclusive).
  std::string text(int row, int first, int last) const;
  uint8_t attr(int column, int row) const { return machine->cell_attr(column - 1, row - 1); }
};

RunResult run(const Scenario& s);

// The key script of a whole flash: the drive at position 2 chosen and
// confirmed, and a key for the done screen long after any run (3000 s in).
inline constexpr char kWholeFlashKeys[] = "2 y x@3000000";

// A whole flash of dir/v106.vrd on the default machine.
Scenario flash_scenario(const TempDir& dir);
// The same with file written as dir/v106.vrd first, and the run traced.
Scenario flash_scenario(const TempDir& dir, const std::string& file);
// The scenario's TALMERO drive, at position 2 of the default machine.
vpc::DeviceConfig& drive_config(Scenario& s);

// The map vulm-pc --com needs beside a .COM program of image_size bytes that
// is no vulm.com: its end, then every symbol the program view reads, 16
// bytes apart from first, less the one named leave_out.
std::string view_map_text(size_t image_size, unsigned first, const std::string& leave_out = "");

}  // namespace testing_support
