// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's screen in a Linux virtual console's own cell memory (/dev/vcsaN:
// a 4-byte header of rows, columns and cursor, then a character and an
// attribute byte per cell), so that the console shows the 80 x 25 cells and
// their attributes exactly as DOS would, whatever terminfo and the locale
// say. Attributes are written as they stand: blink (bit 7) blinks on the VGA
// text console; the framebuffer console shows it as a bright background,
// as it shows the kernel's own blink. A console larger than 80 x 25 has the
// screen at its top left and the status line below it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/terminal/input.h"
#include "host/terminal/live_screen.h"

namespace host {

// Where the console's font holds each CP437 character.
struct ConsoleFont {
  std::array<uint16_t, 256> glyph{};
  // A font of 512 glyphs takes attribute bit 0 for the ninth glyph bit, and
  // the attribute's other bits move up by one, as the kernel writes them.
  bool has_512 = false;
  // CP437 code for code: the kernel's own font and the VGA's.
  static ConsoleFont cp437();
};
// The console's font from its Unicode map (tty: the console's terminal);
// CP437 where it has none. A CP437 character the font lacks shows as '?'.
ConsoleFont console_font(int tty_fd);

class ConsoleCellScreen : public LiveScreen {
 public:
  // vcsa: an open descriptor of the console's cell memory, or of a file
  // that stands in for it (it has the header); the screen closes it.
  ConsoleCellScreen(int vcsa_fd, const ConsoleFont& font);
  ~ConsoleCellScreen() override;
  ConsoleCellScreen(const ConsoleCellScreen&) = delete;
  ConsoleCellScreen& operator=(const ConsoleCellScreen&) = delete;

  // Reads the console's size and blanks it; false when the header cannot be
  // read.
  bool start() override;
  // The cells stay; the cursor goes below the screen and its status line.
  void stop() override;
  bool started() const override { return started_; }
  void draw(const vpc::Machine& m) override;
  void set_status(const std::string& text) override { status_ = text; }
  bool status_on_row() const override { return rows_ > kRows; }
  PcKeys read_keys(int timeout_ms) override;
  bool keeps_last_screen() const override { return true; }

 private:
  static constexpr int kColumns = 80, kRows = 25;
  static constexpr uint8_t kPlain = 0x07;  // the console's own light grey on black
  // One row's cells (character, attribute bytes) at row, from column 0.
  void write_row(int row, const std::vector<uint8_t>& cells);
  void write_cursor(int column, int row);
  std::vector<uint8_t> text_cells(const std::string& text, int width) const;
  void cell(std::vector<uint8_t>& out, uint8_t character, uint8_t attribute) const;

  int fd_;
  ConsoleFont font_;
  RawKeyReader keys_;
  bool started_ = false;
  int rows_ = 0, columns_ = 0;
  std::vector<std::vector<uint8_t>> shown_;  // the rows as last written
  std::string status_;
};

// The console-cell screen for standard output, when that is a Linux virtual
// console (/dev/ttyN) whose /dev/vcsaN opens for writing; else null.
std::unique_ptr<ConsoleCellScreen> console_cell_screen();

}  // namespace host
