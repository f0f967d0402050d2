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
std::unique_ptr<vpc::FrontEnd> make_tui_front_end(SnapshotWriter& snapshots,
                                                  const ProgramView& view, ResendCount& resends);

struct ComImage;

// Runs the program on m with the terminal as screen and keyboard; returns
// its exit status. The terminal is restored on every end. With a DOS binary,
// that binary runs on the virtual PC's CPU instead of the host build.
int run_in_terminal(vpc::Machine& m, const std::vector<std::string>& words,
                    const ComImage* com = nullptr);

}  // namespace host
