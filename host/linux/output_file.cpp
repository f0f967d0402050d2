// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/linux/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace host {

// Opens an output before the run, empties it only once the run starts, and keeps the first failure
// until it is asked for. The expected order is construction, run_started, write, close; an empty
// path or a refused open leaves file_ null, which turns write into a no-op. created_ and ran_
// together decide whether the destructor deletes the file.
OutputFile::OutputFile(std::string what, std::string path, Kind kind)
    : what_(std::move(what)), path_(std::move(path)) {
  if (path_.empty()) return;
  std::error_code ignored;
  // Must come before the open, which creates the file. symlink_status looks at the link itself, so
  // a dangling link counts as already there.
  bool existed = std::filesystem::exists(std::filesystem::symlink_status(path_, ignored));
  const bool own = kind == Kind::kOwnName;
  int fd =
      ::open(path_.c_str(),
             O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (own ? O_NOFOLLOW : 0), 0666);
  if (fd < 0) {
    if (errno == ENXIO)
      fail(std::string("a FIFO that no one reads (start its reader first)"));
    else if (errno == ELOOP && own)
      fail(std::string("a symbolic link is in the way (one is never written through)"));
    else
      fail(errno);
    return;
  }
  struct stat st;
  if (own && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    fail(std::string("something that is not a regular file is in the way"));
    ::close(fd);
    return;
  }
  created_ = !existed;
  // Once open, a write waits for a slow reader as any pipe's does.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    fail(errno);
    ::close(fd);
  }
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (created_ && !ran_) std::remove(path_.c_str());
}

void OutputFile::run_started() {
  ran_ = true;
  struct stat st;
  // Only a regular file is emptied; pipes and devices are left as they are.
  if (file_ != nullptr && ::fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode) &&
      ::ftruncate(fileno(file_), 0) != 0)
    fail(errno);
}

void OutputFile::write(const std::string& bytes) {
  if (file_ == nullptr) return;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail(errno);
}

void OutputFile::fail(int cause) {
  fail(std::string(cause != 0 ? std::strerror(cause) : "a write failed"));
}

void OutputFile::fail(const std::string& cause) {
  keep("cannot write the " + what_ + " " + path_ + ": " + cause);
}

const std::string& OutputFile::close() {
  if (file_ == nullptr) return failure_;
  errno = 0;
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  int cause = errno;
  // fclose gives up the stream even when it fails, so file_ is cleared either way. Its error
  // counts only if the flush had none, keeping the earlier cause.
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    cause = errno;
  }
  file_ = nullptr;
  if (!ok) fail(cause);
  return failure_;
}

}  // namespace host
