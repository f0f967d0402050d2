// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/dos/files.h"

#include <algorithm>
#include <cstring>

namespace vpc {

// Continues where the last call ended, always by whole chunks, so the copy may run past end:
// asking for 100 bytes of an untouched file reads up to 65536.
bool DosFiles::Copy::fill_to(size_t end) {
  end = std::min(end, kMaxCopy);
  while (file.is_open() && bytes.size() < end) {
    size_t have = bytes.size();
    bytes.resize(have + kChunk);
    ssize_t n = file.read(bytes.data() + have, kChunk);
    // Cuts the vector back to what really arrived, also after an error, so that no padding zeros
    // pass for file content.
    bytes.resize(have + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) return false;
    if (n == 0) file.close();  // all of it is here now
  }
  return true;
}

std::shared_ptr<DosFiles::Copy> DosFiles::open_on_host(const std::filesystem::path& path) {
  RegularFile file = RegularFile::open(path);
  if (!file.is_open()) {
    // An empty why_ tells the caller that the file is simply not there.
    why_ = file.missing() ? "" : file.why();
    return nullptr;
  }
  return std::make_shared<Copy>(std::move(file));
}

int DosFiles::open(const std::filesystem::path& path) {
  why_.clear();
  std::shared_ptr<Copy> copy;
  // The path is compared as given, without asking the host: "a" and "./a" get separate copies.
  if (auto known = copies_.find(path); known != copies_.end()) {
    copy = known->second;
  } else {
    copy = open_on_host(path);
    if (!copy) return -1;
    copies_.emplace(path, copy);
  }
  // The handle is the index of the slot, and the lowest free one is used again first.
  auto slot = std::find_if(open_.begin(), open_.end(), [](const Open& o) { return !o.copy; });
  if (slot == open_.end()) slot = open_.insert(open_.end(), Open{});
  *slot = Open{std::move(copy), 0};
  return static_cast<int>(slot - open_.begin());
}

int DosFiles::read(int handle, void* buffer, int count) {
  if (!valid(handle) || count < 0) return -1;
  Open& o = open_[handle];
  Copy& copy = *o.copy;
  size_t end = o.position + static_cast<size_t>(count);
  // A failed fill is not an error yet if the copy already holds bytes at this position; those are
  // handed out, and the read that finds none returns -1.
  bool filled = copy.fill_to(end);
  if (o.position >= copy.bytes.size()) {
    // At or past the end of the file, or where no copy may reach.
    if (!filled || (copy.file.is_open() && count > 0)) return -1;
    return 0;
  }
  size_t n = std::min(static_cast<size_t>(count), copy.bytes.size() - o.position);
  if (n > 0) std::memcpy(buffer, copy.bytes.data() + o.position, n);
  o.position += n;
  return static_cast<int>(n);
}

int DosFiles::rewind(int handle) {
  if (!valid(handle)) return -1;
  open_[handle].position = 0;
  return 0;
}

int32_t DosFiles::seek(int handle, int from, int32_t offset) {
  if (!valid(handle) || from < 0 || from > 2) return -1;
  const Open& o = open_[handle];
  int64_t base = from == 0   ? 0
                 : from == 1 ? static_cast<int64_t>(o.position)
                             : static_cast<int64_t>(o.copy->size);
  int64_t at = base + offset;
  if (at < 0) return -1;
  open_[handle].position = static_cast<size_t>(at);
  // Only the returned value is capped; the stored position stays exact.
  return at > INT32_MAX ? INT32_MAX : static_cast<int32_t>(at);
}

int32_t DosFiles::length(int handle) const {
  if (!valid(handle)) return -1;
  uint64_t size = open_[handle].copy->size;
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

void DosFiles::close(int handle) {
  if (!valid(handle)) return;
  // The handle's own reference goes first, so that a use_count of 1 below means that only the map
  // still holds the copy.
  open_[handle] = Open{};
  if (keep_copies_) return;
  for (auto it = copies_.begin(); it != copies_.end();) {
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
