// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/live_screen.h"

#include "host/console_cells.h"
#include "host/terminal_screen.h"

namespace host {

// Tries the console's own cells first; a null from console_cell_screen() means falling back to
// ncurses.
std::unique_ptr<LiveScreen> make_live_screen() {
  if (std::unique_ptr<ConsoleCellScreen> cells = console_cell_screen()) return cells;
  return std::make_unique<CursesScreen>();
}

}  // namespace host
