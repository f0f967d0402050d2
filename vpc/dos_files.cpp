/*
 * Serves opens, reads and rewinds from whole-file copies held in memory. open looks for the path
 * among the copies and goes to read_whole only for a new one; the handle it returns is the index
 * of a slot. Slots on the same path share the bytes but keep their own positions. A copy goes with
 * its last handle unless keep_copies_ is set, and close_all drops everything.
 */
#include "vpc/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vpc {
namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory, not a regular file";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  return "is not a regular file";
}

// The whole file, or nothing with why set.
std::shared_ptr<const std::vector<uint8_t>> read_whole(const std::filesystem::path& path,
                                                       std::string& why) {
  // Non-blocking, so that a FIFO without a writer opens at once to be refused.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = errno == ENOENT ? "" : std::string("cannot be opened: ") + std::strerror(errno);
    return nullptr;
  }
  // The kind is asked of the open descriptor, not of the path, so it belongs to the very file read
  // below.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = kind_of(st.st_mode);
    ::close(fd);
    return nullptr;
  }
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  // The size is only a hint for the reservation; the loop reads until end of file, so a file that
  // grows meanwhile is still taken whole.
  bytes->reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("cannot be read: ") + std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
    if (n == 0) break;
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

int DosFiles::open(const std::filesystem::path& path) {
  why_.clear();
  auto known = copies_.find(path);
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  if (known != copies_.end()) {
    bytes = known->second;
  } else {
    bytes = read_whole(path, why_);
    // A failure is not remembered: the next open of the path tries the host again.
    if (!bytes) return -1;
    copies_.emplace(path, bytes);
  }
  // A null pointer marks a free slot; an empty file has a non-null, empty vector and so still
  // occupies one.
  auto slot = std::find_if(open_.begin(), open_.end(), [](const Open& o) { return !o.bytes; });
  if (slot == open_.end()) slot = open_.insert(open_.end(), Open{});
  *slot = Open{std::move(bytes), 0};
  return static_cast<int>(slot - open_.begin());
}

int DosFiles::read(int handle, void* buffer, int count) {
  if (!valid(handle) || count < 0) return -1;
  Open& o = open_[handle];
  // position moves only by what was read or back to 0, so it cannot pass the size and the
  // subtraction cannot wrap. At 90 of 100 bytes, a count of 50 gives 10.
  size_t n = std::min(static_cast<size_t>(count), o.bytes->size() - o.position);
  if (n > 0) std::memcpy(buffer, o.bytes->data() + o.position, n);
  o.position += n;
  return static_cast<int>(n);
}

int DosFiles::rewind(int handle) {
  if (!valid(handle)) return -1;
  open_[handle].position = 0;
  return 0;
}

int32_t DosFiles::length(int handle) const {
  if (!valid(handle)) return -1;
  size_t size = open_[handle].bytes->size();
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

void DosFiles::close(int handle) {
  if (!valid(handle)) return;
  open_[handle] = Open{};
  if (keep_copies_) return;
  for (auto it = copies_.begin(); it != copies_.end();) {
    // The slot was reset above, so a count of 1 means that the map alone holds the copy.
    if (it->second.use_count() == 1)
      it = copies_.erase(it);
    else
      ++it;
  }
}

void DosFiles::close_all() {
  for (Open& o : open_) o = Open{};
  copies_.clear();
}

}  // namespace vpc
