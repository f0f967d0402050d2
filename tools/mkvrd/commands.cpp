// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/mkvrd/commands.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/file_identity.h"
#include "common/regular_file.h"
#include "tools/mkvrd/program_reader.h"

namespace mkvrd {
namespace {

// A firmware file vulm takes is shorter than 32768 x 280 = 9,175,040 bytes
// (its page count is 16 bits) and holds each image byte as two digits: no
// larger image can be packed into one.
constexpr size_t kMaxImageBytes = 9175040 / 2;

// Why an input did not open, in the system's words where it has them.
std::string why_not(const vpc::RegularFile& file) {
  if (file.kind() == vpc::FileKind::kDirectory) return std::strerror(EISDIR);
  if (file.kind() == vpc::FileKind::kUnknown || file.kind() == vpc::FileKind::kRegular)
    return std::strerror(file.error());
  return std::string("not a regular file (") + vpc::file_kind_name(file.kind()) + ")";
}

int cannot(const char* what, const std::string& file, const std::string& why) {
  std::fprintf(stderr, "mkvrd: cannot %s %s: %s\n", what, file.c_str(), why.c_str());
  return kExitFile;
}

// An input: a regular file (never a FIFO or device, so the open never
// blocks) of at most limit bytes.
std::optional<std::string> read_input(const std::string& file, size_t limit) {
  vpc::RegularFile in = vpc::RegularFile::open(file);
  if (!in.is_open()) {
    cannot("read", file, why_not(in));
    return std::nullopt;
  }
  std::string bytes;
  switch (in.read_all(bytes, limit)) {
    case vpc::RegularFile::ReadAll::kDone:
      return bytes;
    case vpc::RegularFile::ReadAll::kTooLarge:
      std::fprintf(stderr,
                   "mkvrd: %s is larger than %zu bytes: no firmware file vulm takes holds that "
                   "much\n",
                   file.c_str(), limit);
      return std::nullopt;
    case vpc::RegularFile::ReadAll::kFailed:
      break;
  }
  cannot("read", file, std::strerror(in.error()));
  return std::nullopt;
}

// Writes an output: refused when it is the input (it would be lost), never
// blocking on a FIFO that no one reads.
int write_output(const std::string& file, const std::string& bytes, const std::string& input,
                 const char* input_what) {
  if (host::is_same_file(file, input))
    return cannot("write", file, std::string("it is the ") + input_what + " " + input);
  int fd =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0)
    return cannot("write", file,
                  errno == ENXIO ? "a FIFO that no one reads (start its reader first)"
                                 : std::strerror(errno));
  vpc::FileDescriptor out(fd);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // a slow reader is waited for
  for (size_t done = 0; done < bytes.size();) {
    ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return cannot("write", file, std::strerror(wrote < 0 ? errno : ENOSPC));
    done += static_cast<size_t>(wrote);
  }
  if (::close(out.release()) != 0) return cannot("write", file, std::strerror(errno));
  return kExitOk;
}

// The message vulm prints for a refused file, without its leading line feed.
int invalid(const std::string& file, int line, const std::string& reason) {
  std::fprintf(stderr, "Invalid firmware file %s, line %d: %s\n", file.c_str(), line,
               reason.c_str());
  return kExitFile;
}

// vulm's file check, then the layout, of the file at path (named as name in
// messages): the pages, or nothing (the message said).
std::optional<Layout> check_layout(const std::string& path, const std::string& name,
                                   ProgramView* view_out = nullptr) {
  ProgramView view = read_with_program(path);
  if (view.problem) {
    invalid(name, view.problem->line, view.problem->reason);
    return std::nullopt;
  }
  Layout layout;
  if (auto problem = read_layout(view.lines, &layout)) {
    invalid(name, problem->line, problem->reason);
    return std::nullopt;
  }
  if (view_out) *view_out = std::move(view);
  return layout;
}

// An input firmware file: opened once, a regular file, never blocking; the
// check reads that very file (through its descriptor's name, as the
// program's file services take names).
std::optional<Layout> read_valid(const std::string& file, ProgramView* view_out = nullptr) {
  vpc::RegularFile in = vpc::RegularFile::open(file);
  if (!in.is_open()) {
    cannot("open", file, why_not(in));
    return std::nullopt;
  }
  return check_layout("/proc/self/fd/" + std::to_string(in.fd()), file, view_out);
}

}  // namespace

int pack(const std::string& image_file, const std::string& output_file, const PackOptions& options,
         bool crlf) {
  std::optional<std::string> read = read_input(image_file, kMaxImageBytes);
  if (!read) return kExitFile;
  std::vector<uint8_t> image(read->begin(), read->end());
  if (image.empty()) {
    std::fprintf(stderr, "mkvrd: %s is empty: a firmware file needs at least one page\n",
                 image_file.c_str());
    return kExitFile;
  }
  if (image.size() % 2 != 0)
    std::fprintf(stderr,
                 "mkvrd: note: %s has an odd length; its last page ends with one 0xFF byte\n",
                 image_file.c_str());
  std::string text;
  for (const std::string& line : pack_lines(image, options)) text += line + (crlf ? "\r\n" : "\n");

  // What would be written is checked as check checks a file, from memory:
  // pack writes no file that check, or vulm, would refuse.
  int held = ::memfd_create("mkvrd-pack", MFD_CLOEXEC);
  if (held < 0) return cannot("check", output_file, std::strerror(errno));
  vpc::FileDescriptor copy(held);
  for (size_t done = 0; done < text.size();) {
    ssize_t wrote = ::write(held, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return cannot("check", output_file, std::strerror(wrote < 0 ? errno : ENOSPC));
    done += static_cast<size_t>(wrote);
  }
  if (!check_layout("/proc/self/fd/" + std::to_string(held), output_file)) return kExitFile;
  return write_output(output_file, text, image_file, "image");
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
  return write_output(image_file, std::string(image.begin(), image.end()), file, "firmware file");
}

}  // namespace mkvrd
