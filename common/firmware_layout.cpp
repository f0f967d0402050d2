// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/firmware_layout.h"

#include <algorithm>
#include <cstdio>

namespace mkvrd {
namespace {

void put8(std::string& line, unsigned value) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", value & 0xFFu);
  line += digits;
}
void put16(std::string& line, unsigned value) {
  put8(line, value >> 8);
  put8(line, value);
}
void put32(std::string& line, uint32_t value) {
  put16(line, value >> 16);
  put16(line, value & 0xFFFFu);
}

// The ten header bytes: "VR", kind, command digit 0, four bytes of the
// line's own (flash ID and version, or the page offset), the length word.
std::string frame_header(LineKind kind, uint32_t field, size_t length) {
  std::string line = "5652";
  put8(line, kind);
  put8(line, 0);
  put32(line, field);
  put16(line, static_cast<unsigned>(length));
  return line;
}

std::string with_slot(std::string line) {
  return line + "0000";
}

int hex_value(char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

std::vector<uint8_t> bytes_of(const std::string& line) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < line.size() && line[i] != '\n'; i += 2)
    bytes.push_back(static_cast<uint8_t>(hex_value(line[i]) * 16 + hex_value(line[i + 1])));
  return bytes;
}

unsigned word_at(const std::vector<uint8_t>& b, size_t i) {
  return b[i] * 256u + b[i + 1];
}

const char* kind_name(unsigned kind) {
  switch (kind) {
    case kPageLine:
      return "a page line (kind 0)";
    case kHeaderLine:
      return "the header line (kind 1)";
    case kChecksumLine:
      return "the checksum line (kind 2)";
    case kFinalLine:
      return "the final line (kind 3)";
  }
  return "?";
}

bool marks_example_line(const std::vector<uint8_t>& bytes) {
  constexpr size_t kLength = sizeof kExampleMarker - 1;
  if (bytes.size() < kExampleMarkerAt + kLength) return false;
  return std::equal(kExampleMarker, kExampleMarker + kLength, bytes.begin() + kExampleMarkerAt);
}

}  // namespace

bool marks_example(std::string_view file_bytes) {
  std::string line;
  int number = 1;
  for (char c : file_bytes) {
    if (c == '\x1A') break;
    if (c == '\r') continue;
    if (c == '\n') {
      if (number == 2) break;
      ++number;
      line.clear();
      continue;
    }
    line += c;
  }
  if (number != 2) return false;
  for (char c : line)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return marks_example_line(bytes_of(line));
}

size_t Layout::image_size() const {
  size_t end = 0;
  for (const Page& p : pages) end = std::max(end, size_t{p.offset} + p.payload.size());
  return end;
}

std::vector<std::string> pack_lines(const std::vector<uint8_t>& image, const PackOptions& options) {
  std::vector<std::string> lines;
  uint32_t id_and_version = uint32_t{options.flash_id} << 16 | options.version_bcd;
  lines.push_back(with_slot(frame_header(kHeaderLine, id_and_version, kSpecialLineBytes)));
  std::string checksum_line = frame_header(kChecksumLine, 0, kChecksumLineBytes);
  size_t zero_bytes = kChecksumLineBytes - kFrameHeaderBytes - kSlotBytes;
  if (options.example) {
    for (const char* c = kExampleMarker; *c != '\0'; ++c) put8(checksum_line, *c);
    zero_bytes -= sizeof kExampleMarker - 1;
  }
  checksum_line.append(zero_bytes * 2, '0');
  lines.push_back(with_slot(checksum_line));
  lines.push_back(with_slot(frame_header(kFinalLine, 0, kSpecialLineBytes)));

  for (size_t offset = 0; offset < image.size(); offset += options.page_bytes) {
    size_t count = std::min(options.page_bytes, image.size() - offset);
    std::vector<uint8_t> payload(image.begin() + static_cast<long>(offset),
                                 image.begin() + static_cast<long>(offset + count));
    if (payload.size() % 2 != 0) payload.push_back(0xFF);
    std::string line = frame_header(kPageLine, static_cast<uint32_t>(offset),
                                    kFrameHeaderBytes + payload.size() + kSlotBytes);
    for (uint8_t b : payload) put8(line, b);
    lines.push_back(with_slot(line));
  }
  return lines;
}

std::optional<LayoutProblem> read_layout(const std::vector<std::string>& lines, Layout* layout) {
  *layout = Layout{};
  uint64_t previous_end = 0;
  for (size_t index = 0; index < lines.size(); ++index) {
    int number = static_cast<int>(index + 1);
    std::vector<uint8_t> b = bytes_of(lines[index]);
    auto problem = [number](std::string reason) {
      return std::optional<LayoutProblem>(LayoutProblem{number, std::move(reason)});
    };
    // vulm's file check gives at least 12 bytes; the guard keeps this
    // function safe on lines that did not pass it.
    if (b.size() < kSpecialLineBytes) return problem("line too short");
    if (b[0] != 0x56 || b[1] != 0x52) return problem("tag is not VR (5652)");
    unsigned expected_kind = index < 3 ? static_cast<unsigned>(index + 1) : unsigned{kPageLine};
    if (b[2] != expected_kind)
      return problem("line kind " + std::to_string(b[2]) + ", expected " +
                     kind_name(expected_kind));
    if (word_at(b, 8) != b.size())
      return problem("length word " + std::to_string(word_at(b, 8)) + ", but the line has " +
                     std::to_string(b.size()) + " bytes");
    size_t wanted = index == 1 ? kChecksumLineBytes : index < 3 ? kSpecialLineBytes : 0;
    if (wanted != 0 && b.size() != wanted)
      return problem(std::string(kind_name(expected_kind)) + " must have " +
                     std::to_string(wanted) + " bytes, not " + std::to_string(b.size()));
    if (b[b.size() - 2] != 0 || b[b.size() - 1] != 0)
      return problem("checksum slot (last four digits) is not 0000");

    if (index == 1) {
      layout->example = marks_example_line(b);
    } else if (index == 0) {
      layout->flash_id = static_cast<uint16_t>(word_at(b, 4));
      layout->version_bcd = static_cast<uint16_t>(word_at(b, 6));
      if (!parse_version(version_text(layout->version_bcd)))
        return problem("version (bytes 6-7) is not three BCD digits");
    } else if (index >= 3) {
      uint32_t offset = (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | word_at(b, 6);
      if (offset < previous_end)
        return problem("page offset " + std::to_string(offset) +
                       " does not lie after the page before");
      Page page{offset, std::vector<uint8_t>(b.begin() + kFrameHeaderBytes, b.end() - kSlotBytes)};
      previous_end = uint64_t{offset} + page.payload.size();
      if (previous_end > UINT32_MAX + uint64_t{1}) return problem("page runs past 4 GiB");
      layout->pages.push_back(std::move(page));
    }
  }
  if (lines.size() < 3) return LayoutProblem{static_cast<int>(lines.size() + 1), "missing line"};
  return std::nullopt;
}

std::vector<uint8_t> image_of(const Layout& layout) {
  std::vector<uint8_t> image(layout.image_size(), 0xFF);
  for (const Page& p : layout.pages)
    std::copy(p.payload.begin(), p.payload.end(), image.begin() + p.offset);
  return image;
}

std::optional<uint16_t> parse_version(const std::string& text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.size() != 4 || !digit(text[0]) || text[1] != '.' || !digit(text[2]) || !digit(text[3]))
    return std::nullopt;
  return static_cast<uint16_t>((text[0] - '0') << 8 | (text[2] - '0') << 4 | (text[3] - '0'));
}

std::string version_text(uint16_t bcd) {
  auto digit = [bcd](int shift) { return static_cast<char>('0' + ((bcd >> shift) & 0xF)); };
  if ((bcd >> 12) != 0) return "?";
  return std::string{digit(8), '.', digit(4), digit(0)};
}

}  // namespace mkvrd
