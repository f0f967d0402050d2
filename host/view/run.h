// SPDX-License-Identifier: GPL-2.0-or-later
// One run of the program on a virtual PC: how it ended, the host build's
// run, and the test seam that changes a DOS binary's services. What runs a
// DOS binary instead (run_com) is host/cpu/com_run.h.
#pragma once

#include <string>
#include <vector>

#include "vpc/machine.h"

namespace vpc {
class DosServices;
}

namespace host {

struct RunOutcome {
  int status = 0;
  vpc::EndKind end = vpc::EndKind::Exit;
  // Why the virtual PC stopped the run (end Stopped, status 64).
  std::string stop_message;
};

// Runs the program's main with these words (after the program name) on m,
// which must be fresh. Never throws for anything the program does.
// (The host build's, host/program/.)
RunOutcome run_program(vpc::Machine& m, const std::vector<std::string>& words);

// A test seam (docs/testing.md, "Test seams"): changes the DOS binary's
// BIOS and DOS services before its run, such as one broken on purpose to
// show that the equality suite notices. None is the product's behaviour.
class ServicesChange {
 public:
  virtual ~ServicesChange() = default;
  virtual void apply(vpc::DosServices& services) = 0;
};

}  // namespace host
