// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's 80 x 25 text screen on the real terminal through ncursesw: CP437
// glyphs as Unicode, the 16 PC colours (bright as bold where the terminal has
// only 8), blink, the console cursor; only changed cells are redrawn.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/terminal/keys.h"
#include "host/terminal/live_screen.h"

namespace vpc {
class Machine;
}

namespace host {

class CursesScreen : public LiveScreen {
 public:
  CursesScreen() = default;
  ~CursesScreen() override { stop(); }
  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;

  // Takes over the terminal; false when standard input and output are not a
  // terminal ncurses can drive.
  bool start() override;
  // Gives the terminal back as it was (the normal screen, its modes).
  void stop() override;
  bool started() const override { return started_; }

  // Shows the machine's screen: changed cells and the cursor. A terminal
  // smaller than 80 x 25 shows a message instead.
  void draw(const vpc::Machine& m) override;
  // What the program does and waits for, shown on the row below the 80 x 25
  // cells when the terminal has one, else in the terminal's title.
  void set_status(const std::string& text) override { status_ = text; }
  // The status went to a row of its own at the last draw (not the title).
  bool status_on_row() const override { return status_on_row_; }
  // Keys typed, waiting up to timeout_ms (0: only those already there).
  // A resize is handled here; the next draw repaints everything.
  PcKeys read_keys(int timeout_ms) override;

 private:
  struct Cell {
    uint8_t character;
    uint8_t attribute;
    bool shown;  // false: must be drawn again
  };
  void forget_cells();
  void draw_cell(int column, int row, uint8_t character, uint8_t attribute);
  short colour_pair(int fg, int bg);
  void show_too_small();
  bool draw_status();

  bool started_ = false;
  void* terminal_ = nullptr;  // ncurses' SCREEN
  bool colours_ = false;
  bool sixteen_colours_ = false;
  bool too_small_shown_ = false;
  int next_pair_ = 1;
  std::array<std::array<short, 8>, 16> pairs_{};  // 0: not made yet (or pair 0)
  std::array<Cell, 80 * 25> cells_{};
  std::string status_, status_shown_;
  bool status_drawn_ = false;
  bool status_on_row_ = false;
};

}  // namespace host
