// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures of the screen: each cell's glyph from the console font, the 16
// colours, blink shown steady; the font found through its Unicode table,
// PSF1 or PSF2, and VULM_FONT to choose another.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/render/png_screen.h"
#include "host/render/psf_font.h"
#include "tests/support/test_support.h"
#include "vpc/board/cp437.h"
#include "vpc/machine.h"

namespace {

using testing_support::TempDir;

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

const Rgb kBlack{0, 0, 0}, kBlue{0, 0, 0xAA}, kRed{0xAA, 0, 0}, kLightGrey{0xAA, 0xAA, 0xAA},
    kYellow{0xFF, 0xFF, 0x55}, kWhite{0xFF, 0xFF, 0xFF}, kLightBlue{0x55, 0x55, 0xFF};

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb at(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

Picture read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture pic;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return pic;
  image.format = PNG_FORMAT_RGB;
  pic.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pic.rgb.data(), 0, nullptr)) return pic;
  pic.width = static_cast<int>(image.width);
  pic.height = static_cast<int>(image.height);
  return pic;
}

// Sets VULM_FONT for one test.
class FontOverride {
 public:
  explicit FontOverride(const std::string& path) { setenv("VULM_FONT", path.c_str(), 1); }
  ~FontOverride() { unsetenv("VULM_FONT"); }
};

void put_cell(vpc::Machine& m, int column0, int row0, uint8_t ch, uint8_t attr) {
  uint16_t offset = static_cast<uint16_t>((row0 * 80 + column0) * 2);
  m.memory.write8(0xB800, offset, ch);
  m.memory.write8(0xB800, static_cast<uint16_t>(offset + 1), attr);
}

// A PSF2 font of 8 x 16 glyphs: glyph g has only its row g lit, and the
// Unicode table names for each glyph the characters given.
std::vector<uint8_t> psf2_font(const std::vector<std::vector<char32_t>>& names) {
  std::vector<uint8_t> b = {0x72, 0xB5, 0x4A, 0x86};
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  le32(0);   // version
  le32(32);  // header size
  le32(1);   // has a Unicode table
  le32(16);  // glyphs
  le32(16);  // bytes a glyph
  le32(16);  // height
  le32(8);   // width
  for (int g = 0; g < 16; ++g)
    for (int r = 0; r < 16; ++r) b.push_back(r == g ? 0xFF : 0x00);
  for (int g = 0; g < 16; ++g) {
    if (g < static_cast<int>(names.size())) {
      for (char32_t cp : names[g]) {
        std::string utf8;
        vpc::append_utf8(utf8, cp);
        b.insert(b.end(), utf8.begin(), utf8.end());
      }
    }
    b.push_back(0xFF);
  }
  return b;
}

void write_gz(const std::string& path, const std::vector<uint8_t>& bytes) {
  gzFile f = gzopen(path.c_str(), "wb");
  gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(f);
}

TEST(PngScreen, CellsInTheirGlyphsAndColours) {
  vpc::Machine m(vpc::MachineConfig{});
  put_cell(m, 0, 0, 0xDB, 0x04);    // full block, red
  put_cell(m, 1, 0, ' ', 0x1E);     // blank on blue
  put_cell(m, 2, 0, 0xDB, 0x9E);    // blinking yellow full block: shown steady
  put_cell(m, 3, 0, ' ', 0xF0);     // background bit 7 is the blink: black on light grey
  put_cell(m, 79, 24, 0xB2, 0x09);  // the shaded band's cell, last of the screen
  put_cell(m, 4, 0, 0x00, 0x4F);    // code 0 is a blank cell
  TempDir dir;
  std::string path = (dir.path() / "s.png").string();
  host::write_png_screen(m, path);
  Picture pic = read_png(path);
  ASSERT_EQ(pic.width, 640);
  ASSERT_EQ(pic.height, 400);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) {
      ASSERT_EQ(pic.at(x, y), kRed) << x << "," << y;
      ASSERT_EQ(pic.at(8 + x, y), kBlue) << x << "," << y;
      ASSERT_EQ(pic.at(16 + x, y), kYellow) << x << "," << y;
      ASSERT_EQ(pic.at(24 + x, y), kLightGrey) << x << "," << y;
      ASSERT_EQ(pic.at(32 + x, y), kRed) << x << "," << y;
    }
  // The dark shade mixes its two colours; the untouched cells are blank
  // light grey on black, so black.
  int lit = 0;
  for (int y = 384; y < 400; ++y)
    for (int x = 632; x < 640; ++x) {
      Rgb c = pic.at(x, y);
      ASSERT_TRUE(c == kLightBlue || c == kBlack) << c;
      lit += c == kLightBlue;
    }
  EXPECT_GT(lit, 64);
  EXPECT_LT(lit, 128);
  EXPECT_EQ(pic.at(320, 200), kBlack);
}

TEST(PngScreen, GlyphsComeThroughTheFontsUnicodeTable) {
  TempDir dir;
  std::string font = (dir.path() / "tiny.psfu.gz").string();
  // 'A' is glyph 3, the full block glyph 7, the double corner glyph 9.
  std::vector<std::vector<char32_t>> names(16);
  names[3] = {U'A'};
  names[7] = {U'\u2588'};
  names[9] = {U'\u2554'};
  names[1] = {U'?'};
  write_gz(font, psf2_font(names));
  FontOverride use(font);

  vpc::Machine m(vpc::MachineConfig{});
  put_cell(m, 0, 0, 'A', 0x0F);
  put_cell(m, 1, 0, 0xDB, 0x0F);
  put_cell(m, 2, 0, 0xC9, 0x0F);
  put_cell(m, 3, 0, 'Z', 0x0F);  // not in the font: its '?' glyph
  std::string path = (dir.path() / "s.png").string();
  host::write_png_screen(m, path);
  Picture pic = read_png(path);
  ASSERT_EQ(pic.width, 640);
  const struct { int column, lit_row; } cases[] = {{0, 3}, {1, 7}, {2, 9}, {3, 1}};
  for (const auto& c : cases)
    for (int y = 0; y < 16; ++y)
      EXPECT_EQ(pic.at(c.column * 8 + 4, y), y == c.lit_row ? kWhite : kBlack)
          << "column " << c.column << " row " << y;
}

TEST(PngScreen, DefaultFontHasEveryCp437Glyph) {
  host::PsfFont font = host::PsfFont::load(host::default_font_path());
  ASSERT_TRUE(font.has_unicode_table());
  int missing = 0;
  for (int code = 1; code < 256; ++code)
    if (font.glyph_of(vpc::cp437_to_unicode(static_cast<uint8_t>(code))) < 0) ++missing;
  EXPECT_EQ(missing, 0);
  host::Cp437Glyphs glyphs = host::cp437_glyphs(font);
  for (int r = 0; r < 16; ++r) EXPECT_EQ(glyphs[0][r], 0) << r;        // 0x00 is blank
  for (int r = 0; r < 16; ++r) EXPECT_EQ(glyphs[0xDB][r], 0xFF) << r;  // full block
}

TEST(PngScreen, FontProblemsAreNamed) {
  TempDir dir;
  dir.write("not-a-font", "hello, this is text");
  std::vector<uint8_t> wide = psf2_font({});
  wide[28] = 9;   // 9 pixels wide
  wide[20] = 32;  // two bytes a row
  wide.resize(32 + 16 * 32 + 16, 0xFF);
  write_gz((dir.path() / "wide.psf.gz").string(), wide);
  std::vector<uint8_t> cut = psf2_font({});
  cut.resize(100);
  write_gz((dir.path() / "cut.psf.gz").string(), cut);

  const struct {
    std::string font;
    std::string message_part;
  } cases[] = {
      {(dir.path() / "missing.psf").string(), "missing.psf"},
      {(dir.path() / "not-a-font").string(), "not a PSF"},
      {(dir.path() / "wide.psf.gz").string(), "8 x 16"},
      {(dir.path() / "cut.psf.gz").string(), "truncated"},
  };
  vpc::Machine m(vpc::MachineConfig{});
  for (const auto& c : cases) {
    FontOverride use(c.font);
    try {
      host::write_png_screen(m, (dir.path() / "s.png").string());
      ADD_FAILURE() << "no error for " << c.font;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST(PngScreen, UnwritablePathIsAnError) {
  vpc::Machine m(vpc::MachineConfig{});
  EXPECT_THROW(host::write_png_screen(m, "/nonexistent-dir/x.png"), std::runtime_error);
}

TEST(PngScreen, HarnessWritesThePictureOfTheLastScreen) {
  TempDir dir;
  std::string path = (dir.path() / "usage.png").string();
  std::string cmd = std::string(VULM_BINARY_DIR) + "/vulm-pc --png " + path + " > /dev/null";
  ASSERT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);  // usage
  Picture pic = read_png(path);
  ASSERT_EQ(pic.width, 640);
  // "Usage" in light grey on black on row 2.
  int lit = 0;
  for (int y = 16; y < 32; ++y)
    for (int x = 0; x < 40; ++x) lit += pic.at(x, y) == kLightGrey;
  EXPECT_GT(lit, 20);
  EXPECT_EQ(pic.at(0, 0), kBlack);
}

}  // namespace
