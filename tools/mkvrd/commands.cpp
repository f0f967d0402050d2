// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/mkvrd/commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "tools/mkvrd/program_reader.h"

namespace mkvrd {
namespace {

std::optional<std::vector<uint8_t>> read_bytes(const std::string& file) {
  std::error_code ignored;
  if (std::filesystem::is_directory(file, ignored)) {
    errno = EISDIR;  // opens, but its reads throw
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool write_bytes(const std::string& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

int cannot(const char* what, const std::string& file) {
  std::fprintf(stderr, "mkvrd: cannot %s %s: %s\n", what, file.c_str(), std::strerror(errno));
  return kExitFile;
}

// The message vulm prints for a refused file, without its leading line feed.
int invalid(const std::string& file, int line, const std::string& reason) {
  std::fprintf(stderr, "Invalid firmware file %s, line %d: %s\n", file.c_str(), line,
               reason.c_str());
  return kExitFile;
}

// vulm's file check, then the layout: the pages, or the status to end with.
std::optional<Layout> read_valid(const std::string& file, ProgramView* view_out = nullptr) {
  errno = 0;
  if (!std::ifstream(file, std::ios::binary)) {
    cannot("open", file);
    return std::nullopt;
  }
  ProgramView view = read_with_program(file);
  if (view.problem) {
    invalid(file, view.problem->line, view.problem->reason);
    return std::nullopt;
  }
  Layout layout;
  if (auto problem = read_layout(view.lines, &layout)) {
    invalid(file, problem->line, problem->reason);
    return std::nullopt;
  }
  if (view_out) *view_out = std::move(view);
  return layout;
}

}  // namespace

int pack(const std::string& image_file, const std::string& output_file, const PackOptions& options,
         bool crlf) {
  errno = 0;
  std::optional<std::vector<uint8_t>> image = read_bytes(image_file);
  if (!image) return cannot("read", image_file);
  if (image->empty()) {
    std::fprintf(stderr, "mkvrd: %s is empty: a firmware file needs at least one page\n",
                 image_file.c_str());
    return kExitFile;
  }
  if (image->size() > UINT32_MAX) {
    std::fprintf(stderr, "mkvrd: %s is larger than 4 GiB\n", image_file.c_str());
    return kExitFile;
  }
  if (image->size() % 2 != 0)
    std::fprintf(stderr,
                 "mkvrd: note: %s has an odd length; its last page ends with one 0xFF byte\n",
                 image_file.c_str());
  std::string text;
  for (const std::string& line : pack_lines(*image, options)) text += line + (crlf ? "\r\n" : "\n");
  errno = 0;
  if (!write_bytes(output_file, text)) return cannot("write", output_file);
  return kExitOk;
}

int check(const std::string& file) {
  ProgramView view;
  std::optional<Layout> layout = read_valid(file, &view);
  if (!layout) return kExitFile;
  size_t bytes = 0;
  for (const Page& p : layout->pages) bytes += p.payload.size();
  std::printf("%s: valid firmware file\n", file.c_str());
  std::printf("lines: %zu\n", view.lines.size());
  std::printf("pages: %zu (%zu bytes, image size %zu)\n", layout->pages.size(), bytes,
              layout->image_size());
  std::printf("flash ID: 0x%04X\n", layout->flash_id);
  std::printf("version: %s\n", version_text(layout->version_bcd).c_str());
  std::printf("image checksum: 0x%04X\n", view.image_checksum);
  if (layout->example)
    std::printf(
        "example: yes, made-up bytes for the virtual PC (its checksum line says %s);\n"
        "  vulm-hw and vulm-mkboot refuse it: never send it to a real drive\n",
        kExampleMarker);
  return kExitOk;
}

int unpack(const std::string& file, const std::string& image_file) {
  std::optional<Layout> layout = read_valid(file);
  if (!layout) return kExitFile;
  if (layout->image_size() > kMaxUnpackBytes) {
    std::fprintf(stderr, "mkvrd: %s: its pages reach byte %zu; unpack writes at most %zu MiB\n",
                 file.c_str(), layout->image_size(), kMaxUnpackBytes >> 20);
    return kExitFile;
  }
  std::vector<uint8_t> image = image_of(*layout);
  errno = 0;
  if (!write_bytes(image_file, std::string(image.begin(), image.end())))
    return cannot("write", image_file);
  return kExitOk;
}

}  // namespace mkvrd
