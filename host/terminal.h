// The real terminal as the virtual PC's screen and keyboard (ncursesw).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vpc/machine.h"

namespace host {

// A front end that shows the screen live while a scripted run goes on.
std::unique_ptr<vpc::FrontEnd> make_tui_front_end(const std::string& snapshots_dir);

// Runs the program on m with the terminal as screen and keyboard; returns
// its exit status. The terminal is restored on every end.
int run_in_terminal(vpc::Machine& m, const std::vector<std::string>& words);

}  // namespace host
