// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's screen in a Linux console's cell memory, on a file that stands in
// for /dev/vcsaN (its header, then a character and an attribute a cell):
// the 80 x 25 cells exactly as the virtual PC holds them, at the top left of
// a larger console, the status line below, the cursor in the header.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/terminal/console_cells.h"
#include "tests/support/test_support.h"
#include "vpc/board/cp437.h"

namespace {

using testing_support::Scenario;
using testing_support::TempDir;

// A console of rows x columns, every cell 'x' in white on red, the cursor
// at (5, 5).
std::string fake_console(int rows, int columns) {
  std::string bytes = {static_cast<char>(rows), static_cast<char>(columns), 5, 5};
  for (int i = 0; i < rows * columns; ++i) bytes += "x\x4F";
  return bytes;
}

// The probe screen with its question, as a run leaves it after Esc.
testing_support::RunResult probe_screen() {
  Scenario s;
  s.words = {"v106"};
  s.dir = std::string(VULM_SOURCE_DIR) + "/examples";
  s.keys = "Esc";
  return testing_support::run(s);
}

struct Console {
  std::string bytes;
  int rows, columns;
  uint8_t character(int column, int row) const {
    return static_cast<uint8_t>(bytes[4 + (row * columns + column) * 2]);
  }
  uint8_t attribute(int column, int row) const {
    return static_cast<uint8_t>(bytes[4 + (row * columns + column) * 2 + 1]);
  }
  // A row's characters as UTF-8, as a screen dump shows them.
  std::string text(int row, int first, int count) const {
    std::string out;
    for (int c = first; c < first + count; ++c) vpc::append_cp437_utf8(out, character(c, row));
    return out;
  }
};

Console draw_on(const TempDir& dir, int rows, int columns, const vpc::Machine& m,
                const host::ConsoleFont& font, bool stop) {
  dir.write("vcsa", fake_console(rows, columns));
  int fd = open((dir.str() + "/vcsa").c_str(), O_RDWR);
  {
    host::ConsoleCellScreen screen(fd, font);
    EXPECT_TRUE(screen.start());
    screen.set_status("vulm: drive question: waiting for a key");
    screen.draw(m);
    if (stop) screen.stop();
    if (!stop) return Console{dir.read("vcsa"), rows, columns};
  }
  return Console{dir.read("vcsa"), rows, columns};
}

TEST(ConsoleCells, TheScreenIsTheVirtualPcsCellForCell) {
  testing_support::RunResult r = probe_screen();
  const vpc::Machine& m = *r.machine;
  TempDir dir;
  const struct { int rows, columns; } sizes[] = {{25, 80}, {26, 80}, {37, 100}, {48, 128}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + " x " + std::to_string(size.rows));
    Console c = draw_on(dir, size.rows, size.columns, m, host::ConsoleFont::cp437(), false);
    ASSERT_EQ(c.bytes.size(), 4u + size.rows * size.columns * 2u);
    EXPECT_EQ(c.bytes[0], static_cast<char>(size.rows));
    EXPECT_EQ(c.bytes[1], static_cast<char>(size.columns));
    // The program's cursor, 0-based, as the console takes it.
    EXPECT_EQ(c.bytes[2], static_cast<char>(m.bios.cursor_column()));
    EXPECT_EQ(c.bytes[3], static_cast<char>(m.bios.cursor_row()));
    int differ = 0;
    for (int row = 0; row < 25; ++row)
      for (int column = 0; column < 80; ++column)
        if (c.character(column, row) != m.cell_char(column, row) ||
            c.attribute(column, row) != m.cell_attr(column, row))
          ++differ;
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(c.text(17, 13, 56), "║ (Esc) to Exit                                        ║")
        << "a row of the probe box as the dump shows it";
    // Beyond the screen, the console's own blank cells; the status line on
    // the 26th row where there is one.
    for (int row = 0; row < size.rows; ++row)
      for (int column = row < 25 ? 80 : 0; column < size.columns; ++column) {
        if (row == 25) continue;
        ASSERT_EQ(c.character(column, row), ' ') << column << "," << row;
        ASSERT_EQ(c.attribute(column, row), 0x07) << column << "," << row;
      }
    if (size.rows > 25) {
      std::string status = "vulm: drive question: waiting for a key";
      EXPECT_EQ(c.text(25, 0, static_cast<int>(status.size()) + 1), status + " ");
      EXPECT_EQ(c.attribute(0, 25), 0x07);
    }
  }
}

TEST(ConsoleCells, StopLeavesTheCellsAndPutsTheCursorBelow) {
  testing_support::RunResult r = probe_screen();
  TempDir dir;
  const struct { int rows, cursor_row; } cases[] = {{25, 24}, {26, 25}, {30, 26}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    Console console = draw_on(dir, c.rows, 80, *r.machine, host::ConsoleFont::cp437(), true);
    EXPECT_EQ(console.bytes[2], 0);
    EXPECT_EQ(console.bytes[3], static_cast<char>(c.cursor_row));
    EXPECT_EQ(console.character(25, 0), r.machine->cell_char(25, 0));
  }
}

// A font whose glyphs lie elsewhere: each CP437 character goes to its glyph;
// with 512 glyphs, the ninth glyph bit in attribute bit 0 and the attribute
// moved up by one, as the kernel writes them.
TEST(ConsoleCells, CharactersGoToTheFontsGlyphs) {
  testing_support::RunResult r = probe_screen();
  const vpc::Machine& m = *r.machine;
  TempDir dir;
  for (bool has_512 : {false, true}) {
    SCOPED_TRACE(has_512);
    host::ConsoleFont font;
    for (int code = 0; code < 256; ++code)
      font.glyph[code] = static_cast<uint16_t>(has_512 ? 511 - code : 255 - code);
    font.has_512 = has_512;
    Console c = draw_on(dir, 25, 80, m, font, false);
    for (int column : {0, 25, 79}) {
      uint8_t ch = m.cell_char(column, 0), attr = m.cell_attr(column, 0);
      int glyph = font.glyph[ch];
      EXPECT_EQ(c.character(column, 0), glyph & 0xFF);
      EXPECT_EQ(c.attribute(column, 0),
                has_512 ? static_cast<uint8_t>((attr << 1) | (glyph >> 8)) : attr);
    }
  }
}

TEST(ConsoleCells, AConsoleSmallerThanTheScreenIsNotTaken) {
  TempDir dir;
  for (auto [rows, columns] : {std::pair{24, 80}, std::pair{25, 79}}) {
    dir.write("vcsa", fake_console(rows, columns));
    int fd = open((dir.str() + "/vcsa").c_str(), O_RDWR);
    host::ConsoleCellScreen screen(fd, host::ConsoleFont::cp437());
    EXPECT_FALSE(screen.start());
    EXPECT_EQ(dir.read("vcsa"), fake_console(rows, columns));
  }
}

// Standard output that is no virtual console (here a file) gets ncurses.
TEST(ConsoleCells, OnlyAVirtualConsoleIsTaken) {
  EXPECT_EQ(host::console_cell_screen(), nullptr);
}

}  // namespace
