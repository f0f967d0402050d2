// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/render/psf_font.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "vpc/board/cp437.h"

namespace host {
namespace {

constexpr uint8_t kPsf1Magic[2] = {0x36, 0x04};
constexpr uint8_t kPsf1Mode512 = 0x01;
constexpr uint8_t kPsf1ModeHasTab = 0x02;
constexpr uint8_t kPsf1ModeSeq = 0x04;
constexpr uint16_t kPsf1Separator = 0xFFFF;
constexpr uint16_t kPsf1StartSeq = 0xFFFE;

constexpr uint8_t kPsf2Magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr uint32_t kPsf2HasUnicodeTable = 0x01;
constexpr uint8_t kPsf2Separator = 0xFF;
constexpr uint8_t kPsf2StartSeq = 0xFE;

// Counts uncompressed bytes, 16 MiB, because a small gzip file can expand to far more than its
// size on disk.
constexpr size_t kMaxFontBytes = 16 << 20;

// Does no bounds check: the caller must know that b holds at least at + 4 bytes, as parse does by
// asking for 32 before it reads the PSF2 header.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

// One UTF-8 character at b[i]; i moves past it. Invalid bytes give U+FFFD.
char32_t next_utf8(const std::vector<uint8_t>& b, size_t& i, size_t end) {
  uint8_t lead = b[i++];
  int more = lead < 0x80             ? 0
             : (lead & 0xE0) == 0xC0 ? 1
             : (lead & 0xF0) == 0xE0 ? 2
             : (lead & 0xF8) == 0xF0 ? 3
                                     : -1;
  if (more < 0) return 0xFFFD;
  // The mask keeps the lead byte's payload bits, 0x1F, 0x0F or 0x07 for one, two or three more
  // bytes. E2 96 88 gives 0x02, then 0x96, then 0x2588.
  char32_t cp = more == 0 ? lead : lead & (0x3F >> more);
  for (int k = 0; k < more; ++k) {
    // The byte that breaks the character is not consumed, so the caller sees it next; a separator
    // after a cut character still ends its glyph's entry.
    if (i >= end || (b[i] & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (b[i++] & 0x3F);
  }
  return cp;
}

}  // namespace

PsfFont PsfFont::load(const std::string& path) {
  // gzread reads plain files as they are, so both forms work.
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) throw FontError("cannot open the font " + path);
  std::vector<uint8_t> bytes;
  uint8_t chunk[16384];
  int n;
  while ((n = gzread(file, chunk, sizeof chunk)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
    // Leaves with n above 0, so the size check after the close reports this case and not the read
    // check.
    if (bytes.size() > kMaxFontBytes) break;
  }
  int error = 0;
  // Asked before gzclose, which frees the state it reads. The code is needed beside n: a gzip
  // stream cut short can end the loop with n at 0.
  gzerror(file, &error);
  gzclose(file);
  if (n < 0 || error < 0) throw FontError("cannot read the font " + path);
  if (bytes.size() > kMaxFontBytes) throw FontError("the font " + path + " is too large");
  return parse(bytes, path);
}

PsfFont PsfFont::parse(const std::vector<uint8_t>& b, const std::string& name) {
  PsfFont f;
  size_t table_start = 0;
  bool has_table = false;
  bool psf2 = false;
  if (b.size() >= 4 && b[0] == kPsf1Magic[0] && b[1] == kPsf1Magic[1]) {
    uint8_t mode = b[2];
    f.width_ = 8;
    f.height_ = b[3];
    f.row_bytes_ = 1;
    f.glyph_count_ = (mode & kPsf1Mode512) ? 512 : 256;
    has_table = (mode & (kPsf1ModeHasTab | kPsf1ModeSeq)) != 0;
    // The table follows the bitmaps directly: 256 glyphs of 16 rows put it at 4 + 4096 = 4100.
    table_start = 4 + size_t(f.glyph_count_) * f.height_;
    if (f.height_ == 0 || b.size() < table_start) throw FontError(name + ": a truncated PSF1 font");
    f.bitmaps_.assign(b.begin() + 4, b.begin() + static_cast<long>(table_start));
  } else if (b.size() >= 32 && std::equal(kPsf2Magic, kPsf2Magic + 4, b.begin())) {
    psf2 = true;
    uint32_t header = le32(b, 8), flags = le32(b, 12), count = le32(b, 16), charsize = le32(b, 20),
             height = le32(b, 24), width = le32(b, 28);
    // These limits hold the bitmaps to 65536 x 512 bytes, and the charsize test ties the file's
    // glyph size to the row size that row() computes with: 8 x 16 needs 16 bytes, 9 x 16 needs 32.
    if (width == 0 || height == 0 || width > 64 || height > 64 || count == 0 || count > 65536 ||
        charsize != (width + 7) / 8 * height || header < 32)
      throw FontError(name + ": a PSF2 font with an impossible header");
    f.width_ = static_cast<int>(width);
    f.height_ = static_cast<int>(height);
    f.row_bytes_ = static_cast<int>((width + 7) / 8);
    f.glyph_count_ = static_cast<int>(count);
    has_table = (flags & kPsf2HasUnicodeTable) != 0;
    // Counted from the header's own length field, so a header longer than 32 bytes is skipped
    // whole.
    table_start = header + size_t{count} * charsize;
    if (b.size() < table_start) throw FontError(name + ": a truncated PSF2 font");
    f.bitmaps_.assign(b.begin() + header, b.begin() + static_cast<long>(table_start));
  } else {
    throw FontError(name + " is not a PSF console font");
  }

  if (has_table) {
    // Per glyph: its characters, then sequences (not used here), then the
    // separator.
    size_t i = table_start;
    // Entries are matched to glyphs by position alone. A table that ends early is no error: the
    // remaining glyphs just get no characters.
    for (int glyph = 0; glyph < f.glyph_count_ && i < b.size(); ++glyph) {
      bool in_sequence = false;
      while (i < b.size()) {
        if (psf2) {
          // The markers are tested before decoding, as 0xFF and 0xFE never occur in UTF-8.
          if (b[i] == kPsf2Separator) {
            ++i;
            break;
          }
          if (b[i] == kPsf2StartSeq) {
            ++i;
            // Stays set until the separator, so everything after the first sequence mark is passed
            // over for this glyph.
            in_sequence = true;
            continue;
          }
          char32_t cp = next_utf8(b, i, b.size());
          if (!in_sequence) f.unicode_.push_back({cp, glyph});
        } else {
          if (i + 1 >= b.size()) {
            // A lone last byte is no 16-bit value; moving i to the end stops the outer loop too.
            i = b.size();
            break;
          }
          uint16_t v = static_cast<uint16_t>(b[i] | b[i + 1] << 8);
          i += 2;
          if (v == kPsf1Separator) break;
          if (v == kPsf1StartSeq) {
            in_sequence = true;
            continue;
          }
          if (!in_sequence) f.unicode_.push_back({v, glyph});
        }
      }
    }
    // The first glyph named for a character wins.
    std::stable_sort(f.unicode_.begin(), f.unicode_.end(),
                     [](const auto& a, const auto& c) { return a.first < c.first; });
  }
  return f;
}

// The binary search relies on the order parse leaves; among equal characters it lands on the
// first, which the stable sort keeps as the lowest glyph.
int PsfFont::glyph_of(char32_t cp) const {
  auto it = std::lower_bound(unicode_.begin(), unicode_.end(), cp,
                             [](const auto& e, char32_t c) { return e.first < c; });
  return it != unicode_.end() && it->first == cp ? it->second : -1;
}

// Unchecked: glyph and r must be within the font's counts. The pointer is into the font's own
// bitmaps and ends with them. In an 8 x 16 font, row 3 of glyph 65 is byte 65 * 16 + 3 = 1043.
const uint8_t* PsfFont::row(int glyph, int r) const {
  return &bitmaps_[(size_t(glyph) * height_ + r) * row_bytes_];
}

Cp437Glyphs cp437_glyphs(const PsfFont& font) {
  if (font.width() != 8 || font.height() != 16)
    throw FontError("the font must have 8 x 16 glyphs, not " + std::to_string(font.width()) +
                    " x " + std::to_string(font.height()));
  Cp437Glyphs out{};
  int fallback = font.glyph_of(0xFFFD);
  // With neither character in the font, fallback stays -1 and unmapped codes are left blank.
  if (fallback < 0) fallback = font.glyph_of('?');
  for (int code = 0; code < 256; ++code) {
    int glyph;
    if (!font.has_unicode_table()) {
      glyph = code < font.glyph_count() ? code : -1;
    } else {
      glyph = font.glyph_of(vpc::cp437_to_unicode(static_cast<uint8_t>(code)));
      if (glyph < 0) glyph = fallback;
    }
    // out starts zeroed, so a skipped code has no foreground pixels.
    if (code == 0 || glyph < 0) continue;  // 0x00 shows as a blank cell
    // One byte is the whole row because the width was checked to be 8.
    for (int r = 0; r < 16; ++r) out[code][r] = *font.row(glyph, r);
  }
  return out;
}

std::string default_font_path() {
  // An empty VULM_FONT counts as unset. A set one is returned untested, so a wrong path shows up
  // when the font is loaded.
  if (const char* env = std::getenv("VULM_FONT"); env != nullptr && *env != '\0') return env;
  const char* const candidates[] = {
      "/usr/share/consolefonts/default8x16.psf.gz",
      "/usr/share/consolefonts/default8x16.psfu.gz",
      "/usr/share/kbd/consolefonts/default8x16.psfu.gz",
      "/usr/share/kbd/consolefonts/default8x16.psf.gz",
      "/usr/share/consolefonts/cp437-8x16.psf.gz",
      "/usr/share/consolefonts/alt-8x16.psf.gz",
  };
  // Order is preference, and existence is the one test: a file found here can still be refused by
  // parse or cp437_glyphs.
  for (const char* c : candidates)
    if (std::filesystem::exists(c)) return c;
  throw FontError(
      "no CP437 8x16 console font found (install console-data, or set VULM_FONT to a PSF font)");
}

}  // namespace host
