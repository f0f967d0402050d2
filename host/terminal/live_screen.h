// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's 80 x 25 screen shown live on the real terminal, with its keys:
// through ncurses on any terminal (host/terminal/screen.h), or on a Linux
// virtual console in the console's own cells (host/terminal/console_cells.h), so
// that the console shows exactly what DOS would.
#pragma once

#include <memory>
#include <string>

#include "host/terminal/keys.h"

namespace vpc {
class Machine;
}

namespace host {

class LiveScreen {
 public:
  virtual ~LiveScreen() = default;
  // Takes over the terminal; false when it cannot be driven.
  virtual bool start() = 0;
  // Gives the terminal back.
  virtual void stop() = 0;
  virtual bool started() const = 0;
  // Shows the machine's screen: changed cells and the cursor.
  virtual void draw(const vpc::Machine& m) = 0;
  // What the program does and waits for ("vulm: drive question"), below the
  // 80 x 25 cells where the terminal has a row for it (else in its title,
  // where it has one).
  virtual void set_status(const std::string& text) = 0;
  virtual bool status_on_row() const = 0;
  // Keys typed, waiting up to timeout_ms (0: only those already there).
  virtual PcKeys read_keys(int timeout_ms) = 0;
  // The last screen stays where it is drawn after stop(): nothing needs to
  // print it again as text.
  virtual bool keeps_last_screen() const { return false; }
};

// The console's cells when standard output is a Linux virtual console whose
// cell memory (/dev/vcsaN) can be written, else ncurses.
std::unique_ptr<LiveScreen> make_live_screen();

}  // namespace host
