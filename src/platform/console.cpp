// SPDX-License-Identifier: GPL-2.0-or-later
// Text console over text video memory: cursor, attribute, control codes,
// wrapping and scrolling as DOS console output behaves. Shared by all targets.
#include "console.h"

#include "platform.h"

namespace vulm {

// Of external linkage, so that whoever watches the DOS binary finds it by
// name in the map file.
ConsoleState console = {1, 1, 0x07};

namespace {

struct Screen {
  uint16_t segment;
  uint16_t page;
};

// The adapter and the active page, as the BIOS data area tells them.
Screen screen() {
  Screen s;
  s.segment = peek(0x40, 0x63) == 0x3B4 ? 0xB000 : 0xB800;
  s.page = peek(0x40, 0x4E);
  return s;
}

uint16_t cell_offset(const Screen& s, int column, int row) {
  return static_cast<uint16_t>(s.page + ((row - 1) * kScreenColumns + (column - 1)) * 2);
}

void scroll_up(const Screen& s) {
  for (int row = 1; row < kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      uint16_t from = cell_offset(s, column, row + 1);
      poke_cell(s.segment, cell_offset(s, column, row), peekb(s.segment, from),
                peekb(s.segment, static_cast<uint16_t>(from + 1)));
    }
  }
  for (int column = 1; column <= kScreenColumns; ++column)
    poke_cell(s.segment, cell_offset(s, column, kScreenRows), ' ', console.attribute);
}

void next_row(const Screen& s) {
  if (console.row == kScreenRows)
    scroll_up(s);
  else
    ++console.row;
}

// One character at the cursor. keep_attribute: standard output leaves each
// cell's attribute as it is, and a line feed also returns to column 1.
void put(const Screen& s, unsigned char c, bool keep_attribute) {
  switch (c) {
    case 10:
      next_row(s);
      if (keep_attribute) console.column = 1;
      return;
    case 13:
      console.column = 1;
      return;
    case 8:
      if (console.column > 1) --console.column;
      return;
    case 7:
      target::bell();
      return;
    default:
      break;
  }
  uint16_t offset = cell_offset(s, console.column, console.row);
  if (keep_attribute)
    pokeb(s.segment, offset, c);
  else
    poke_cell(s.segment, offset, c, console.attribute);
  if (++console.column > kScreenColumns) {
    console.column = 1;
    next_row(s);
  }
}

void put_text(const char* text, int length, bool keep_attribute) {
  Screen s = screen();
  for (int i = 0; i < length; ++i) put(s, static_cast<unsigned char>(text[i]), keep_attribute);
  target::cursor_moved(console.column, console.row);
}

enum { kFormatBuffer = 512 };

// As the enhanced keyboard services (int 16h AH=10h) of every AT BIOS give
// them: character 0, or 0xE0 with a scan code (the grey keys), is a key of
// the 101-key keyboard with no character.
bool is_extended(uint16_t key) {
  uint8_t character = key & 0xFF;
  return character == 0 || (character == 0xE0 && (key >> 8) != 0);
}

}  // namespace

int pending_scan_code = -1;

ConsoleState& console_state() {
  return console;
}

void console_start(int column, int row, uint8_t attribute) {
  console.column = column;
  console.row = row;
  console.attribute = attribute;
  pending_scan_code = -1;
}

// An extended key reads as 0 and then its scan code; the scan code waits
// here between the two calls.
int getch() {
  if (pending_scan_code >= 0) {
    int scan = pending_scan_code;
    pending_scan_code = -1;
    return scan;
  }
  uint16_t key = target::read_key();
  if (is_extended(key)) {
    pending_scan_code = key >> 8;
    return 0;
  }
  return key & 0xFF;
}

void clrscr() {
  target::console_service();
  Screen s = screen();
  for (int row = 1; row <= kScreenRows; ++row)
    for (int column = 1; column <= kScreenColumns; ++column)
      poke_cell(s.segment, cell_offset(s, column, row), ' ', console.attribute);
  console.column = 1;
  console.row = 1;
  target::cursor_moved(1, 1);
}

void gotoxy(int x, int y) {
  target::console_service();
  if (x < 1 || x > kScreenColumns || y < 1 || y > kScreenRows) return;
  console.column = x;
  console.row = y;
  target::cursor_moved(x, y);
}

void textcolor(int color) {
  target::console_service();
  console.attribute = static_cast<uint8_t>((console.attribute & 0x70) | (color & 0x8F));
}

void textbackground(int color) {
  target::console_service();
  console.attribute = static_cast<uint8_t>((console.attribute & 0x8F) | ((color & 0x07) << 4));
}

int putch(int c) {
  char ch = static_cast<char>(c);
  put_text(&ch, 1, false);
  return c & 0xFF;
}

int cprintf(const char* format, ...) {
  char text[kFormatBuffer];
  va_list args;
  va_start(args, format);
  int length = vformat(text, sizeof text, format, args);
  va_end(args);
  put_text(text, length, false);
  return length;
}

int printf(const char* format, ...) {
  char text[kFormatBuffer];
  va_list args;
  va_start(args, format);
  int length = vformat(text, sizeof text, format, args);
  va_end(args);
  put_text(text, length, true);
  target::stdout_written(text, length);
  return length;
}

}  // namespace vulm
