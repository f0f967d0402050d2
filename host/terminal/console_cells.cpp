// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/console_cells.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "vpc/board/cp437.h"
#include "vpc/machine.h"

namespace host {
namespace {

// Draws the virtual PC's text screen on a Linux virtual console by writing character and attribute
// bytes to its /dev/vcsa device. The factory at the end accepts standard output only if it is such
// a console, and passes the open descriptor and the console's font map to the screen object.
// start() must succeed before draw() does anything: it reads the console's size, blanks it and
// fills shown_, the copy of the console's cells. draw() then compares each row with that copy and
// writes those that differ, and stop() parks the cursor below the picture.
constexpr int kHeaderBytes = 4;    // rows, columns, cursor column, cursor row
constexpr unsigned kTtyMajor = 4;  // /dev/ttyN
constexpr unsigned kLastConsole = 63;

// A short read counts as failure; pread leaves the descriptor's file position alone.
bool read_header(int fd, uint8_t header[kHeaderBytes]) {
  return pread(fd, header, kHeaderBytes, 0) == kHeaderBytes;
}

}  // namespace

// The identity map, where code 0x41 is glyph 0x41; console_font falls back on it when the console
// reports no Unicode map.
ConsoleFont ConsoleFont::cp437() {
  ConsoleFont font;
  for (int code = 0; code < 256; ++code) font.glyph[code] = static_cast<uint16_t>(code);
  return font;
}

ConsoleFont console_font(int tty_fd) {
  // entry_ct is an unsigned short, so this is the largest room it can state; one entry more would
  // turn it to 0. The ioctl replaces it with the number of entries filled in.
  std::vector<unipair> pairs(USHRT_MAX);
  unimapdesc map{static_cast<unsigned short>(pairs.size()), pairs.data()};
  if (ioctl(tty_fd, GIO_UNIMAP, &map) != 0 || map.entry_ct == 0) return ConsoleFont::cp437();
  std::map<char32_t, uint16_t> position;
  ConsoleFont font;
  for (unsigned i = 0; i < map.entry_ct; ++i) {
    // emplace keeps the first position listed for a character; later duplicates change nothing.
    position.emplace(pairs[i].unicode, pairs[i].fontpos);
    // A position past 255 needs a ninth bit, which cell() then puts in the attribute byte.
    if (pairs[i].fontpos > 0xFF) font.has_512 = true;
  }
  auto glyph_of = [&position](char32_t unicode) -> int {
    auto it = position.find(unicode);
    return it == position.end() ? -1 : it->second;
  };
  // A font without '?' uses glyph 0 for what it lacks.
  int unknown = std::max(glyph_of(U'?'), 0);
  for (int code = 0; code < 256; ++code) {
    // Code 0 is a blank cell, as on the PC.
    char32_t unicode = code == 0 ? U' ' : vpc::cp437_to_unicode(static_cast<uint8_t>(code));
    int glyph = glyph_of(unicode);
    font.glyph[code] = static_cast<uint16_t>(glyph >= 0 ? glyph : unknown);
  }
  return font;
}

ConsoleCellScreen::ConsoleCellScreen(int vcsa_fd, const ConsoleFont& font)
    : fd_(vcsa_fd), font_(font) {}

ConsoleCellScreen::~ConsoleCellScreen() {
  stop();
  if (fd_ >= 0) close(fd_);
}

void ConsoleCellScreen::cell(std::vector<uint8_t>& out, uint8_t character,
                             uint8_t attribute) const {
  uint16_t glyph = font_.glyph[character];
  if (font_.has_512) {
    out.push_back(static_cast<uint8_t>(glyph & 0xFF));
    // The attribute moves up one bit to free bit 0 for the glyph's ninth: glyph 0x141 with
    // attribute 0x07 gives the bytes 0x41, 0x0F. The attribute's top bit is lost.
    out.push_back(static_cast<uint8_t>((attribute << 1) | (glyph >> 8 & 1)));
  } else {
    out.push_back(static_cast<uint8_t>(glyph));
    out.push_back(attribute);
  }
}

// Gives exactly width cells: longer text is cut, shorter text padded with blanks.
std::vector<uint8_t> ConsoleCellScreen::text_cells(const std::string& text, int width) const {
  std::vector<uint8_t> out;
  for (int column = 0; column < width; ++column) {
    // The status is plain ASCII; anything else shows as '?'.
    unsigned char c = column < static_cast<int>(text.size()) ? text[column] : ' ';
    cell(out, c >= 0x20 && c < 0x7F ? c : '?', kPlain);
  }
  return out;
}

void ConsoleCellScreen::write_row(int row, const std::vector<uint8_t>& cells) {
  // Rows are as long as the console is wide, not the PC's screen: on 100 columns, row 2 starts at
  // 4 + 2 * 100 * 2 = 404.
  off_t at = kHeaderBytes + static_cast<off_t>(row) * columns_ * 2;
  // A console that went away takes nothing; the run goes on without it.
  if (pwrite(fd_, cells.data(), cells.size(), at) < 0) return;
}

void ConsoleCellScreen::write_cursor(int column, int row) {
  uint8_t at[2] = {static_cast<uint8_t>(column), static_cast<uint8_t>(row)};
  // Offset 2 is the header's cursor pair, column first; writing it moves the console's cursor.
  if (pwrite(fd_, at, sizeof at, 2) < 0) return;
}

bool ConsoleCellScreen::start() {
  if (started_) return true;
  uint8_t header[kHeaderBytes];
  if (!read_header(fd_, header) || header[0] < kRows || header[1] < kColumns) return false;
  // Both sizes must be set before the blanking, since text_cells and write_row work from columns_.
  rows_ = header[0];
  columns_ = header[1];
  std::vector<uint8_t> blank = text_cells("", columns_);
  for (int row = 0; row < rows_; ++row) write_row(row, blank);
  shown_.assign(static_cast<size_t>(rows_), blank);
  write_cursor(0, 0);
  started_ = true;
  return true;
}

void ConsoleCellScreen::stop() {
  if (!started_) return;
  // Cleared first, so that a second call, such as the destructor's, does nothing.
  started_ = false;
  keys_.leave_raw_mode();
  // Below the screen and its status line, where the next output goes; on a
  // console of exactly that height, the last row, which that output scrolls.
  int row = std::min(status_on_row() ? kRows + 1 : kRows, rows_ - 1);
  write_cursor(0, row);
}

void ConsoleCellScreen::draw(const vpc::Machine& m) {
  if (!started_) return;
  for (int row = 0; row < kRows; ++row) {
    std::vector<uint8_t> cells;
    cells.reserve(kColumns * 2);
    for (int column = 0; column < kColumns; ++column)
      cell(cells, m.cell_char(column, row), m.cell_attr(column, row));
    std::vector<uint8_t>& shown = shown_[static_cast<size_t>(row)];
    // shown may be longer than cells on a wide console; only the PC's columns are compared and
    // copied, and those to their right stay blank.
    if (std::equal(cells.begin(), cells.end(), shown.begin())) continue;
    write_row(row, cells);
    std::copy(cells.begin(), cells.end(), shown.begin());
  }
  if (status_on_row()) {
    std::vector<uint8_t> status = text_cells(status_, columns_);
    if (status != shown_[kRows]) {
      write_row(kRows, status);
      shown_[kRows] = status;
    }
  }
  write_cursor(m.bios.cursor_column(), m.bios.cursor_row());
}

PcKeys ConsoleCellScreen::read_keys(int timeout_ms) {
  return keys_.read(timeout_ms);
}

std::unique_ptr<ConsoleCellScreen> console_cell_screen() {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISCHR(st.st_mode)) return nullptr;
  unsigned console = minor(st.st_rdev);
  // Serial ports share major 4 from minor 64 up, and minor 0 is the current console rather than a
  // fixed one.
  if (major(st.st_rdev) != kTtyMajor || console < 1 || console > kLastConsole) return nullptr;
  std::string path = "/dev/vcsa" + std::to_string(console);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  uint8_t header[kHeaderBytes];
  // A console too small for the screen is left to ncurses, which says so.
  if (!read_header(fd, header) || header[0] < 25 || header[1] < 80) {
    close(fd);
    return nullptr;
  }
  // From here the screen owns fd and closes it; the font is asked of the terminal itself, not of
  // the vcsa device.
  return std::make_unique<ConsoleCellScreen>(fd, console_font(STDOUT_FILENO));
}

}  // namespace host
