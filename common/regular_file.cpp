// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vpc {

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

const char* file_kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::kDirectory:
      return "a directory";
    case FileKind::kFifo:
      return "a FIFO";
    case FileKind::kDevice:
      return "a device";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kSymbolicLink:
      return "a symbolic link";
    default:
      return "not a regular file";
  }
}

FileKind file_kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::kDevice;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  if (S_ISLNK(mode)) return FileKind::kSymbolicLink;
  return FileKind::kOther;
}

RegularFile RegularFile::open(const std::filesystem::path& path, FinalLink link) {
  return open_in(AT_FDCWD, path.string(), path, link);
}

RegularFile RegularFile::open_in(int dir_fd, const std::string& name, std::filesystem::path path,
                                 FinalLink link) {
  RegularFile file;
  file.path_ = std::move(path);
  const bool refuse_link = link == FinalLink::kRefuse;
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, refuse_link ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
    file.error_ = errno;
    return file;
  }
  if (!S_ISREG(st.st_mode)) {
    file.kind_ = file_kind_of(st.st_mode);
    return file;
  }
  int fd = ::openat(dir_fd, name.c_str(),
                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (refuse_link ? O_NOFOLLOW : 0));
  if (fd < 0) {
    // A name made a symbolic link since the look.
    if (errno == ELOOP && refuse_link)
      file.kind_ = FileKind::kSymbolicLink;
    else
      file.error_ = errno;
    return file;
  }
  FileDescriptor held(fd);
  if (::fstat(fd, &st) != 0) {
    file.error_ = errno;
    return file;
  }
  if (!S_ISREG(st.st_mode)) {
    file.kind_ = file_kind_of(st.st_mode);
    return file;
  }
  file.fd_ = std::move(held);
  file.size_ = static_cast<uint64_t>(st.st_size);
  file.kind_ = FileKind::kRegular;
  return file;
}

std::string RegularFile::why() const {
  if (kind_ == FileKind::kRegular)
    return error_ != 0 ? std::string("cannot be read: ") + std::strerror(error_) : "";
  if (kind_ == FileKind::kUnknown) return std::string("cannot be opened: ") + std::strerror(error_);
  if (kind_ == FileKind::kOther) return "is not a regular file";
  return std::string("is ") + file_kind_name(kind_) + ", not a regular file";
}

std::string RegularFile::message() const {
  return path_.string() + ": " + why();
}

ssize_t RegularFile::read(void* buffer, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_.get(), buffer, n);
    if (got >= 0) return got;
    if (errno != EINTR) {
      error_ = errno;
      return -1;
    }
  }
}

RegularFile::ReadAll RegularFile::read_all(std::string& text, size_t limit) {
  // Room for the file as it is, within the bound, and the one byte that
  // shows it is larger.
  const size_t most = limit < SIZE_MAX ? limit + 1 : limit;
  text.assign(static_cast<size_t>(std::min<uint64_t>(size_, limit)) + 1, '\0');
  size_t length = 0;
  for (;;) {
    if (length == text.size()) {
      if (length >= most) return ReadAll::kTooLarge;
      text.resize(std::min(most, text.size() * 2));
    }
    ssize_t got = read(text.data() + length, text.size() - length);
    if (got < 0) {
      text.resize(length);
      return ReadAll::kFailed;
    }
    if (got == 0) break;
    length += static_cast<size_t>(got);
  }
  text.resize(length);
  return ReadAll::kDone;
}

}  // namespace vpc
