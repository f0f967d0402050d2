// SPDX-License-Identifier: GPL-2.0-or-later
// Where a run stands, in words an operator reads: what the program shows
// and does now ("drive question", "programming page 212 of 516"), and the
// one line vulm-pc ends a run with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vpc/machine.h"

namespace host {

// The program's own state that the stage, the status line and the report
// read: the host build's globals, or for a run of the DOS binary its memory.
struct ProgramState {
  bool programming = false;  // the firmware file is open for the programming loop
  int page = 0;
  int pages = 0;
  uint16_t drive_offset = 0;
  int next_command = 0;
  int resends = 0;
  uint16_t ack_polls = 0;  // the version query's acknowledgement polls (L_counter)
};
ProgramState host_program_state();

// While one lives, the state is read through it (a run of the binary).
class ProgramStateSource {
 public:
  explicit ProgramStateSource(std::function<ProgramState()> source);
  ~ProgramStateSource();
  ProgramStateSource(const ProgramStateSource&) = delete;
  ProgramStateSource& operator=(const ProgramStateSource&) = delete;

 private:
  std::function<ProgramState()> previous_;
};

// The screen or phase the run is at, from what the screen shows and the
// program's run state: "done screen", "programming page 3 of 4", ...
std::string run_stage(const vpc::Machine& m);

// The terminal's status line: the stage, the resends while programming (as
// a ResendCount gives them), and whether the program waits for a key.
std::string live_status(const vpc::Machine& m, bool waiting_for_key, uint64_t resends);

// The program's own count of frames sent again at the drive's request (its
// 16-bit counter, which wraps: see ResendCount).
int program_resends();

// vulm-pc's last line: "vulm-pc: status 125: the program waits for a key
// (done screen) and the key script has none left".
std::string end_line(const vpc::Machine& m, int status, vpc::EndKind end, uint64_t timeout_ms);

}  // namespace host
