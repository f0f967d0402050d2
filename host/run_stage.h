// Where a run stands, in words an operator reads: what the program shows
// and does now ("drive question", "programming page 212 of 516"), and the
// one line vulm-pc ends a run with.
#pragma once

#include <cstdint>
#include <string>

#include "vpc/machine.h"

namespace host {

// The screen or phase the run is at, from what the screen shows and the
// program's run state: "done screen", "programming page 3 of 4", ...
std::string run_stage(const vpc::Machine& m);

// The terminal's status line: the stage, the resends while programming, and
// whether the program waits for a key.
std::string live_status(const vpc::Machine& m, bool waiting_for_key);

// The program's own count of frames sent again at the drive's request.
int program_resends();

// vulm-pc's last line: "vulm-pc: status 125: the program waits for a key
// (done screen) and the key script has none left".
std::string end_line(const vpc::Machine& m, int status, vpc::EndKind end, uint64_t timeout_ms);

}  // namespace host
