// SPDX-License-Identifier: GPL-2.0-or-later
// The plain stdio target: the platform's files and standard output on the
// host's C library, for tools that need the program's text-file rules (the
// DOS text streams, the firmware file check, the payload sum) and nothing
// else of it: no machine, no console, no ports. A name is a host path, and
// only a regular file opens.
#include <cstdio>

#include "common/regular_file.h"
#include "platform/platform.h"

namespace vulm {
namespace target {
namespace {

enum { kMaxFiles = 8 };
std::FILE* files[kMaxFiles];

std::FILE* file_of(int handle) {
  return handle >= 0 && handle < kMaxFiles ? files[handle] : nullptr;
}

}  // namespace

void console_service() {}
void cursor_moved(int, int) {}
void stdout_written(const char* text, int length) {
  std::fwrite(text, 1, static_cast<size_t>(length), stdout);
}
void bell() {}

int file_open(const char* name) {
  for (int handle = 0; handle < kMaxFiles; ++handle) {
    if (files[handle] != nullptr) continue;
    // Only a regular file opens, and never blocks (a FIFO, a device).
    vpc::RegularFile file = vpc::RegularFile::open(name);
    if (!file.is_open()) return -1;
    vpc::FileDescriptor fd = file.take_fd();
    files[handle] = ::fdopen(fd.get(), "rb");
    if (files[handle] == nullptr) return -1;
    fd.release();
    return handle;
  }
  return -1;
}

int file_read(int handle, void* buffer, int count) {
  std::FILE* f = file_of(handle);
  if (f == nullptr) return -1;
  size_t n = std::fread(buffer, 1, static_cast<size_t>(count), f);
  if (n == 0 && std::ferror(f)) return -1;
  return static_cast<int>(n);
}

int file_rewind(int handle) {
  std::FILE* f = file_of(handle);
  return f != nullptr && std::fseek(f, 0, SEEK_SET) == 0 ? 0 : -1;
}

int32_t file_length(int handle) {
  std::FILE* f = file_of(handle);
  if (f == nullptr) return -1;
  long here = std::ftell(f);
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long length = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

void file_close(int handle) {
  std::FILE* f = file_of(handle);
  if (f == nullptr) return;
  std::fclose(f);
  files[handle] = nullptr;
}

}  // namespace target
}  // namespace vulm
