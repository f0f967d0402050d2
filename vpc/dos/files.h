// SPDX-License-Identifier: GPL-2.0-or-later
// The files the program opens on the virtual PC. A file is opened on the
// host once, at its first open in the run, and every later open and read of
// it is served from one copy of its bytes, taken as they are first read:
// the program sends what it checked (the file check reads the whole file
// before any frame), even when the file on disk changes or is truncated
// while the run goes on. A huge file is copied only as far as it is read.
// A copy lives for the run (keep_copies, set by whoever runs the program)
// and goes with close_all; otherwise it goes with the last handle to it, so
// that tests calling the program's routines one by one see each new content.
// Only regular files open (common/regular_file.h); a FIFO, device or directory
// is refused by its kind at once, never opened nor waited on. A copy holds
// at most the first kMaxCopy bytes of a file: a read beyond them is a read
// error, so that no file can fill the host's memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/regular_file.h"

namespace vpc {

class DosFiles {
 public:
  // A handle >= 0, or -1; why() then says why in words (empty when the file
  // simply is not there).
  int open(const std::filesystem::path& path);
  // Bytes read, 0 at or past the end, -1 on a read error.
  int read(int handle, void* buffer, int count);
  int rewind(int handle);
  // DOS's seek from the start (0), here (1) or the end (2): the new
  // position, or -1 (a handle not open, or before the start). A position
  // past the end is kept: a read there gives 0 bytes.
  int32_t seek(int handle, int from, int32_t offset);
  int32_t length(int handle) const;  // as the file was at its first open
  void close(int handle);
  void close_all();  // and forget every copy
  bool is_open(int handle) const { return valid(handle); }
  int open_count() const {
    int n = 0;
    for (const Open& o : open_) n += o.copy ? 1 : 0;
    return n;
  }
  static constexpr size_t kMaxCopy = size_t{64} << 20;
  void set_keep_copies(bool keep) { keep_copies_ = keep; }
  // Why the last refused open was refused, e.g. "is a directory, not a
  // regular file".
  const std::string& why() const { return why_; }

 private:
  struct Copy {
    // Room for the file as it is (bounded: a huge file is rarely read far),
    // so that the copy does not grow by doubling.
    explicit Copy(RegularFile opened) : file(std::move(opened)), size(file.size()) {
      // One chunk more: the read that finds the end asks for a whole one.
      bytes.reserve(static_cast<size_t>(size < kMaxCopy ? size : kMaxCopy) + kChunk);
    }
    static constexpr size_t kChunk = 1 << 16;
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    // Reads on from the host file until the copy holds end bytes or the
    // file's end; false on a read error.
    bool fill_to(size_t end);
    RegularFile file;  // closed once the whole file is copied
    uint64_t size;
    std::vector<uint8_t> bytes;
  };
  struct Open {
    std::shared_ptr<Copy> copy;  // nullptr: slot free
    size_t position = 0;
  };
  bool valid(int handle) const {
    return handle >= 0 && static_cast<size_t>(handle) < open_.size() && open_[handle].copy;
  }
  std::shared_ptr<Copy> open_on_host(const std::filesystem::path& path);

  std::map<std::filesystem::path, std::shared_ptr<Copy>> copies_;
  std::vector<Open> open_;
  std::string why_;
  bool keep_copies_ = false;
};

}  // namespace vpc
