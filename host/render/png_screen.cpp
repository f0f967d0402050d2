// SPDX-License-Identifier: GPL-2.0-or-later
// The screen as a picture: each cell's CP437 glyph from a console font, its
// foreground and background from the attribute, blinking shown steady.
#include "host/render/png_screen.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "host/render/psf_font.h"
#include "vpc/machine.h"

namespace host {
namespace {

constexpr int kColumns = 80, kRows = 25, kCellWidth = 8, kCellHeight = 16;
constexpr int kWidth = kColumns * kCellWidth, kHeight = kRows * kCellHeight;

// The sixteen colours of the PC's text modes.
constexpr png_color kPalette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// One palette index a pixel, row by row.
std::vector<uint8_t> render(const vpc::Machine& m, const Cp437Glyphs& glyphs) {
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight);
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const auto& glyph = glyphs[m.cell_char(column, row)];
      uint8_t attr = m.cell_attr(column, row);
      uint8_t fg = attr & 0x0F, bg = (attr >> 4) & 0x07;  // bit 7 blinks: shown steady
      for (int y = 0; y < kCellHeight; ++y) {
        uint8_t* out = &pixels[size_t(row * kCellHeight + y) * kWidth + column * kCellWidth];
        for (int x = 0; x < kCellWidth; ++x) out[x] = (glyph[y] & (0x80 >> x)) ? fg : bg;
      }
    }
  }
  return pixels;
}

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

std::string write_failure(const std::string& name) {
  return "cannot write the picture " + name + ": " +
         (errno != 0 ? std::strerror(errno) : "a write failed");
}

}  // namespace

void write_png_screen(const vpc::Machine& m, const std::string& path) {
  const Cp437Glyphs glyphs = cp437_glyphs(PsfFont::load(default_font_path()));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       &std::fclose);
  if (!file)
    throw std::runtime_error("cannot write the picture " + path + ": " + std::strerror(errno));
  write_png_screen(m, glyphs, file.get(), path);
  if (std::fclose(file.release()) != 0)
    throw std::runtime_error("cannot write the picture " + path + ": " + std::strerror(errno));
}

void write_png_screen(const vpc::Machine& m, const Cp437Glyphs& glyphs, std::FILE* file,
                      const std::string& name) {
  const std::vector<uint8_t> pixels = render(m, glyphs);
  PngWriter w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (w.png != nullptr) w.info = png_create_info_struct(w.png);
  if (w.png == nullptr || w.info == nullptr)
    throw std::runtime_error("cannot write the picture " + name + ": out of memory");
  std::vector<png_const_bytep> rows(kHeight);
  for (int y = 0; y < kHeight; ++y) rows[y] = &pixels[size_t(y) * kWidth];
  // libpng reports its errors by longjmp; nothing here needs unwinding
  // between setjmp and the writes but what the destructors above own.
  errno = 0;
  if (setjmp(png_jmpbuf(w.png))) throw std::runtime_error(write_failure(name));
  png_init_io(w.png, file);
  png_set_IHDR(w.png, w.info, kWidth, kHeight, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(w.png, w.info, kPalette, 16);
  png_write_info(w.png, w.info);
  png_set_packing(w.png);  // one index a byte in, four bits a pixel out
  png_write_rows(w.png, const_cast<png_bytepp>(rows.data()), kHeight);
  png_write_end(w.png, w.info);
  if (std::fflush(file) != 0 || std::ferror(file)) throw std::runtime_error(write_failure(name));
}

}  // namespace host
