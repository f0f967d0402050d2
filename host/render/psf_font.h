// SPDX-License-Identifier: GPL-2.0-or-later
// Console fonts in the PSF1 and PSF2 formats (gzip-compressed or plain), as
// the Linux console uses them, and the CP437 glyph set taken from one.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

struct FontError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PsfFont {
 public:
  // Throws FontError naming the file when it cannot be read or is no font.
  static PsfFont load(const std::string& path);
  // From the file's bytes (already uncompressed).
  static PsfFont parse(const std::vector<uint8_t>& bytes, const std::string& name);

  int width() const { return width_; }
  int height() const { return height_; }
  int glyph_count() const { return glyph_count_; }
  bool has_unicode_table() const { return !unicode_.empty(); }
  // The glyph that shows this character, or -1 when the table has none.
  int glyph_of(char32_t cp) const;
  // Row r of glyph g, as bits: the leftmost pixel in the highest bit of the
  // first byte.
  const uint8_t* row(int glyph, int r) const;

 private:
  int width_ = 0, height_ = 0, glyph_count_ = 0, row_bytes_ = 0;
  std::vector<uint8_t> bitmaps_;
  std::vector<std::pair<char32_t, int>> unicode_;  // sorted by character
};

// 8 x 16 glyphs of the 256 CP437 codes: one byte a row, bit 7 leftmost.
using Cp437Glyphs = std::array<std::array<uint8_t, 16>, 256>;

// Each code's glyph found through the font's Unicode table; a font without
// one is taken to be in CP437 order. Throws FontError for a font that is not
// 8 x 16.
Cp437Glyphs cp437_glyphs(const PsfFont& font);

// The console font used for pictures: VULM_FONT when set, else the first
// CP437 8x16 font found among the usual Debian places.
std::string default_font_path();

}  // namespace host
