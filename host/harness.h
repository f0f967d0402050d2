// Running vulm on a virtual PC: one run from program-start state to its end,
// and the harness around it (keys, outputs, report) that vulm-pc offers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vpc/machine.h"

namespace host {

struct RunOutcome {
  int status = 0;
  vpc::EndKind end = vpc::EndKind::Exit;
};

// Runs the program's main with these words (after the program name) on m,
// which must be fresh. Never throws for anything the program does.
RunOutcome run_program(vpc::Machine& m, const std::vector<std::string>& words);

// The screen dump of m: the machine's screen and cursor, with the attribute
// the program's console would write next (no PC register holds it).
std::string screen_dump(const vpc::Machine& m);
bool write_screen_dump(const vpc::Machine& m, const std::string& path);

struct HarnessOptions {
  std::optional<std::string> machine_file;
  std::string keys;
  vpc::ClockMode clock = vpc::ClockMode::Virtual;
  std::string dir = ".";
  std::string state_dir;
  std::string screen_file;
  std::string png_file;
  std::string snapshots_dir;
  std::string trace_file;
  std::string report_file;
  uint64_t timeout_ms = 3600000;
  bool tui = false;
  std::vector<std::string> words;
};

// Everything vulm-pc does. Returns the exit status; throws std::runtime_error
// with a message for a bad machine file, key script or output path.
int run_harness(const HarnessOptions& options);

const char* end_name(vpc::EndKind end);
std::string report_json(const vpc::Machine& m, const RunOutcome& outcome);

}  // namespace host
