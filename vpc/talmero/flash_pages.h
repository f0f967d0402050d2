// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's flash (or the staging copy of it) as pages made on first write:
// a page never written reads from what lies beneath, the flash the drive
// started with for the flash itself, the flash for its staging copy. So a
// drive costs nothing until an image is sent, and a 16 MiB flash costs at
// start what a 1 MiB one does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vpc {

// Where the bytes of pages never written come from.
class FlashSource {
 public:
  virtual ~FlashSource() = default;
  // Bytes [offset, offset + n) into out; false when they could not be read
  // (out then holds erased bytes).
  virtual bool read(uint32_t offset, uint8_t* out, size_t n) const = 0;
};

class FlashPages {
 public:
  static constexpr uint32_t kPageBytes = 64 * 1024;
  static constexpr uint8_t kErased = 0xFF;

  // below: the pages beneath, else source, else erased flash.
  FlashPages(uint32_t size, const FlashPages* below, const FlashSource* source);

  uint32_t size() const { return size_; }
  // [offset, offset + n) must lie inside the flash.
  void write(uint32_t offset, const uint8_t* data, size_t n);
  bool read(uint32_t offset, uint8_t* out, size_t n) const;
  // Every page back to what lies beneath.
  void clear();
  // The pages written in other become ours; other is cleared.
  void take_written(FlashPages& other);
  size_t pages_made() const;
  // Page index's bytes (kPageBytes, fewer for the last page) when it has been
  // written, else nullptr: what lies beneath is someone else's.
  const uint8_t* made_page(size_t index) const { return pages_[index].get(); }
  size_t page_count() const { return pages_.size(); }

 private:
  uint8_t* page_for_write(size_t index);

  uint32_t size_;
  const FlashPages* below_;
  const FlashSource* source_;
  std::vector<std::unique_ptr<uint8_t[]>> pages_;
};

}  // namespace vpc
