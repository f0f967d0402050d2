// SPDX-License-Identifier: GPL-2.0-or-later
// The real terminal as the virtual PC's screen and keyboard (ncursesw).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/view/program_view.h"
#include "vpc/machine.h"

namespace host {

class ResendCount;
class SnapshotWriter;

// A front end that shows the screen live while a scripted run goes on; it
// writes the snapshots at each key wait and keeps the resends counted.
struct TerminalRun;
std::unique_ptr<vpc::FrontEnd> make_tui_front_end(SnapshotWriter& snapshots,
                                                  const ProgramView& view, ResendCount& resends,
                                                  const TerminalRun& how);

struct ComImage;
struct RunOutcome;

struct TerminalRun {
  // The program the status row names ("vulm: drive question").
  const char* program = "vulm";
  // A read-only look at the drive (host/drive_query.h): the status row says
  // that nothing will be sent, and what to answer.
  bool query = false;
  // A DOS binary to run on the virtual PC's CPU instead of the host build.
  const ComImage* com = nullptr;
};

// Runs the program on m with the terminal as screen and keyboard; returns
// how it ended. The terminal is restored on every end.
RunOutcome run_in_terminal(vpc::Machine& m, const std::vector<std::string>& words,
                           const TerminalRun& how = {});

}  // namespace host
