// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/live_screen.h"

#include "host/terminal/console_cells.h"
#include "host/terminal/screen.h"

namespace host {

// A null from console_cell_screen() makes the choice; the caller owns the screen and must still
// start() it.
std::unique_ptr<LiveScreen> make_live_screen() {
  if (std::unique_ptr<ConsoleCellScreen> cells = console_cell_screen()) return cells;
  return std::make_unique<CursesScreen>();
}

}  // namespace host
