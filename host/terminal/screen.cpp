// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/screen.h"

#define NCURSES_NOMACROS
#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/terminal/signals.h"
#include "vpc/board/cp437.h"
#include "vpc/machine.h"

namespace host {
namespace {

// Paints the machine's text cells through ncurses and collects typed keys; both do nothing until
// start() has succeeded. draw() compares the machine with cells_, the record of what was last
// painted, then adds the status and puts the cursor in place before one refresh. Whatever spoils
// the picture, such as a resize seen by read_keys() or the message about a small terminal, calls
// forget_cells() so that the next full draw repaints everything. Colour pairs are made when first
// needed and kept in pairs_.
constexpr int kColumns = 80, kRows = 25;
constexpr int kEscDelayMs = 25;

// PC colour number (0-7) to the curses colour.
constexpr short kCursesOfPc[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Characters need a UTF-8 locale to reach the terminal as Unicode.
void use_utf8_characters() {
  // Must run before newterm, as ncurses takes its character encoding from the locale. Only
  // LC_CTYPE changes, so number formats stay as they were.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

void append_capability(std::string& out, const char* name) {
  char* s = tigetstr(name);
  // tigetstr gives null for a capability the terminal lacks and -1 for a name that is not a string
  // capability; either adds nothing.
  if (s != nullptr && s != reinterpret_cast<char*>(-1)) out += s;
}

}  // namespace

bool CursesScreen::start() {
  if (started_) return true;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  use_utf8_characters();
  // newterm reports failure by null, where initscr would end the process.
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return false;
  terminal_ = screen;
  set_term(screen);
  started_ = true;
  cbreak();  // keys at once; Ctrl-C stays a signal
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  set_escdelay(kEscDelayMs);
  curs_set(1);

  colours_ = has_colors();
  // -1 marks a pair not made yet, since 0 is a real pair. A new start() has a new SCREEN, so pairs
  // from an earlier one cannot be reused.
  for (auto& row : pairs_) row.fill(-1);
  next_pair_ = 1;
  if (colours_) {
    start_color();
    // Pair 0 is light grey on black, the DOS screen's own colours.
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    pairs_[7][0] = 0;
    // All 16 foregrounds on 8 backgrounds need 16 x 8 = 128 pairs.
    sixteen_colours_ = COLORS >= 16 && COLOR_PAIRS >= 128;
  }

  // If the process dies, its handlers put the normal screen back.
  std::string restore;
  // Looked up now because a signal handler can only write bytes that are ready: attributes off,
  // cursor visible, then back from the alternate screen.
  append_capability(restore, "sgr0");
  append_capability(restore, "cnorm");
  append_capability(restore, "rmcup");
  TerminalSignals::set_restore_sequence(restore.c_str());

  forget_cells();
  too_small_shown_ = false;
  clear();
  return true;
}

void CursesScreen::stop() {
  if (!started_) return;
  endwin();
  delscreen(static_cast<SCREEN*>(terminal_));
  terminal_ = nullptr;
  started_ = false;
  TerminalSignals::set_restore_sequence("");
}

void CursesScreen::forget_cells() {
  for (Cell& c : cells_) c.shown = false;
  status_drawn_ = false;
}

// The status row below the PC's cells, in the terminal's own colours; true
// when it was drawn there and the cursor must go back.
bool CursesScreen::draw_status() {
  if (status_drawn_ && status_ == status_shown_) return false;
  status_shown_ = status_;
  status_drawn_ = true;
  status_on_row_ = LINES > kRows;
  if (status_on_row_) {
    const std::string& line = status_;
    attrset(A_NORMAL);
    // Rows count from 0, so row 25 is the 26th. The last column stays free, which keeps the text
    // out of the lower right corner of a 26-line terminal.
    mvaddnstr(kRows, 0, line.c_str(), COLS - 1);
    clrtoeol();
    return true;
  }
  // The title goes to the terminal past curses, so it is flushed here and leaves curses nothing to
  // refresh.
  std::printf("\x1b]2;%s\x07", status_.c_str());
  std::fflush(stdout);
  return false;
}

short CursesScreen::colour_pair(int fg, int bg) {
  short& pair = pairs_[fg][bg];
  if (pair >= 0) return pair;
  if (next_pair_ >= COLOR_PAIRS) return 0;  // none left: the default colours
  // PC and curses number the colours differently: bright red, 12, has low bits 4, which map to
  // COLOR_RED (1), and 8 more gives 9.
  short fg_colour =
      sixteen_colours_ ? static_cast<short>(kCursesOfPc[fg & 7] + (fg & 8)) : kCursesOfPc[fg & 7];
  pair = static_cast<short>(next_pair_++);
  init_pair(pair, fg_colour, kCursesOfPc[bg]);
  return pair;
}

void CursesScreen::draw_cell(int column, int row, uint8_t character, uint8_t attribute) {
  // Attribute 0x1E is foreground 14 on background 1 without blink. With 8 colours that becomes
  // pair (6, 1) in bold; without colours, bold and reverse.
  int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x07;
  attr_t attrs = (attribute & 0x80) ? A_BLINK : A_NORMAL;
  short pair = 0;
  if (!colours_) {
    if (fg >= 8) attrs |= A_BOLD;
    if (bg != 0) attrs |= A_REVERSE;
  } else if (sixteen_colours_) {
    pair = colour_pair(fg, bg);
  } else {
    pair = colour_pair(fg & 7, bg);
    if (fg >= 8) attrs |= A_BOLD;
  }
  wchar_t text[2] = {static_cast<wchar_t>(vpc::cp437_to_unicode(character)), L'\0'};
  cchar_t cell;
  setcchar(&cell, text, attrs, pair, nullptr);
  mvadd_wch(row, column, &cell);
}

void CursesScreen::show_too_small() {
  if (too_small_shown_) return;
  erase();
  std::string message = "vulm needs a terminal of at least 80 x 25 characters; this one is " +
                        std::to_string(COLS) + " x " + std::to_string(LINES) +
                        ". Enlarge it to see the screen.";
  // Wrapped at the terminal's width, line by line.
  int width = COLS > 0 ? COLS : 1;
  for (int line = 0; line * width < static_cast<int>(message.size()) && line < LINES; ++line)
    mvaddnstr(line, 0, message.c_str() + line * width, width);
  refresh();
  too_small_shown_ = true;
  // The message has overwritten the cells, so none of them counts as shown any more.
  forget_cells();
}

void CursesScreen::draw(const vpc::Machine& m) {
  if (!started_) return;
  if (COLS < kColumns || LINES < kRows) {
    show_too_small();
    return;
  }
  if (too_small_shown_) {
    erase();
    too_small_shown_ = false;
  }
  bool changed = false;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      Cell& c = cells_[row * kColumns + column];
      uint8_t ch = m.cell_char(column, row), attr = m.cell_attr(column, row);
      if (c.shown && c.character == ch && c.attribute == attr) continue;
      draw_cell(column, row, ch, attr);
      c = Cell{ch, attr, true};
      changed = true;
    }
  }
  if (draw_status()) changed = true;
  int cursor_row = m.bios.cursor_row(), cursor_column = m.bios.cursor_column();
  // Painting moves the curses cursor, so it is put back before the refresh. When no cell, status
  // row or cursor position has changed, nothing is sent.
  if (changed || getcury(stdscr) != cursor_row || getcurx(stdscr) != cursor_column) {
    move(cursor_row, cursor_column);
    refresh();
  }
}

PcKeys CursesScreen::read_keys(int timeout_ms) {
  PcKeys keys;
  if (!started_) return keys;
  timeout(timeout_ms);
  for (;;) {
    wint_t key = 0;
    int status = get_wch(&key);
    if (status == ERR) break;
    if (status == KEY_CODE_YES && key == KEY_RESIZE) {
      // The flag is cleared too, so that a terminal still too small gets the message again with
      // its new size.
      forget_cells();
      too_small_shown_ = false;
      clear();
    } else {
      PcKeys more = pc_keys_from_curses(status == KEY_CODE_YES, static_cast<uint32_t>(key));
      keys.insert(keys.end(), more.begin(), more.end());
    }
    // Only the first read waits; the later ones take what is queued until ERR ends the loop. A
    // resize also uses up the wait, so the result may be empty early.
    timeout(0);  // then whatever else is already there
  }
  return keys;
}

}  // namespace host
