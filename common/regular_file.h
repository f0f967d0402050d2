// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a file that comes from outside (a file the program opens, a
// machine file, a drive's saved state). It is looked at before it is opened,
// and anything but a regular file is refused by its kind without being
// opened: a FIFO would hold the open until a writer comes, and opening a
// device may itself do something. The open never blocks, never makes a
// terminal ours and, where the caller asks, never follows a final symbolic
// link; once open, the file is looked at again, as its name may have changed
// in between. Reads go on through interruptions and are bounded; the file is
// closed when its owner goes out of scope.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vpc {

// A file descriptor owned: closed on scope exit.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the one held (if any) and holds fd instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

enum class FileKind {
  kUnknown,
  kRegular,
  kDirectory,
  kFifo,
  kDevice,
  kSocket,
  kSymbolicLink,
  kOther
};

// "a directory", "a FIFO", "a device", "a socket", "a symbolic link"; for
// kOther (and kUnknown, kRegular) "not a regular file".
const char* file_kind_name(FileKind kind);
FileKind file_kind_of(mode_t mode);

enum class FinalLink { kFollow, kRefuse };

class RegularFile {
 public:
  // Opens path for reading (relative paths from the current directory).
  static RegularFile open(const std::filesystem::path& path, FinalLink link = FinalLink::kFollow);
  // Opens the entry name of the folder dir_fd; path is how messages name it.
  static RegularFile open_in(int dir_fd, const std::string& name, std::filesystem::path path,
                             FinalLink link = FinalLink::kFollow);

  bool is_open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // Its size when it was opened.
  uint64_t size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }
  // The descriptor, for an owner that keeps reading the file.
  FileDescriptor take_fd() { return std::move(fd_); }
  void close() { fd_.reset(); }

  // Why it did not open, or why the last read failed.
  // No file of that name (nothing else went wrong).
  bool missing() const { return !is_open() && error_ == ENOENT; }
  // The system's error of the look, the open or a read; 0 when the file was
  // refused for its kind.
  int error() const { return error_; }
  // kRegular when open; the kind that was refused; kUnknown when the look or
  // the open failed.
  FileKind kind() const { return kind_; }
  // "is a FIFO, not a regular file", "cannot be opened: Permission denied".
  std::string why() const;
  // The path and why(): "v106.vrd: is a FIFO, not a regular file".
  std::string message() const;

  // Up to n bytes at the file's position: the count, 0 at its end, -1 on an
  // error (error() says which).
  ssize_t read(void* buffer, size_t n);

  enum class ReadAll { kDone, kTooLarge, kFailed };
  // Reads on from the file's position to its end into text. A file that
  // holds more than limit bytes is kTooLarge, with limit + 1 bytes read (so
  // a file that grew since its size was taken is still caught); kFailed
  // leaves error() set.
  ReadAll read_all(std::string& text, size_t limit);

 private:
  FileDescriptor fd_;
  uint64_t size_ = 0;
  std::filesystem::path path_;
  int error_ = 0;
  FileKind kind_ = FileKind::kUnknown;
};

}  // namespace vpc
