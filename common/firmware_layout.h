// SPDX-License-Identifier: GPL-2.0-or-later
// The layout of a firmware file for the simulated drive: a header line, a
// checksum line, a final line, then one line per page of the image. Pack
// builds the lines; read_layout checks lines already accepted by vulm's own
// file check against that layout and gives the image back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mkvrd {

enum LineKind : uint8_t { kPageLine = 0, kHeaderLine = 1, kChecksumLine = 2, kFinalLine = 3 };

inline constexpr size_t kFrameHeaderBytes = 10;  // tag, kind, command, offset or ID, length
inline constexpr size_t kSlotBytes = 2;          // the frame checksum's place
inline constexpr size_t kSpecialLineBytes = 12;  // header and final line
inline constexpr size_t kChecksumLineBytes = 24;
inline constexpr size_t kDefaultPageBytes = 128;
// The largest even payload whose line (digits and line feed) fits one read
// of vulm's 300-character limit: 10 + 136 + 2 bytes = 296 digits.
inline constexpr size_t kMaxPageBytes = 136;
// unpack writes images up to this size (a file can name offsets up to 4 GiB).
inline constexpr size_t kMaxUnpackBytes = 64 * 1024 * 1024;

// An example firmware file (made-up bytes that would ruin a real drive)
// says so in bytes 10-17 of its checksum line, which the layout leaves zero
// and the drive's checksum frame does not use: they spell this marker.
// vulm-hw and vulm-mkboot refuse such a file; vulm sends it as any other.
inline constexpr char kExampleMarker[] = "EXAMPLE!";
inline constexpr size_t kExampleMarkerAt = 10;  // the byte of line 2 it starts at

struct PackOptions {
  uint16_t flash_id = 0x5441;
  uint16_t version_bcd = 0x0106;  // three BCD digits: 1.06
  size_t page_bytes = kDefaultPageBytes;
  bool example = false;  // write the example marker
};

struct Page {
  uint32_t offset;
  std::vector<uint8_t> payload;
};

struct Layout {
  uint16_t flash_id = 0;
  uint16_t version_bcd = 0;
  std::vector<Page> pages;
  bool example = false;       // the checksum line carries the example marker
  size_t image_size() const;  // the end of the last page
};

// A layout problem, on a line counted from 1.
struct LayoutProblem {
  int line;
  std::string reason;
};

// The lines, without line ends. An image of odd length gets one 0xFF byte
// after its end, as the drive takes only frames of even length.
std::vector<std::string> pack_lines(const std::vector<uint8_t>& image, const PackOptions& options);

// Lines as vulm reads them (line feeds kept or not), already through vulm's
// file check, so every one is an even number of upper-case hex digits.
std::optional<LayoutProblem> read_layout(const std::vector<std::string>& lines, Layout* layout);

// Whether a firmware file's bytes, read as DOS text (carriage returns
// dropped, 0x1A ends it), carry the example marker in their second line.
// Needs no valid file: it looks at line 2 alone.
bool marks_example(std::string_view file_bytes);

// The image the pages describe; bytes no page covers are erased flash (0xFF).
std::vector<uint8_t> image_of(const Layout& layout);

// "1.06" -> 0x0106; nothing for any other form than digit, point, two digits.
std::optional<uint16_t> parse_version(const std::string& text);
std::string version_text(uint16_t bcd);

}  // namespace mkvrd
