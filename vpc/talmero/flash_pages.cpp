// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/talmero/flash_pages.h"

#include <algorithm>
#include <cstring>

namespace vpc {

// Keeps a flash as a table of 64 KiB pages in which a null entry means not written here. write
// gets its pages from page_for_write, which fills a new one through read before it is patched;
// read takes each part from the page, else below_, else source_, else erased bytes. take_written
// moves pages between two such tables without copying. below_ and source_ are borrowed and must
// outlive this object.
FlashPages::FlashPages(uint32_t size, const FlashPages* below, const FlashSource* source)
    : size_(size), below_(below), source_(source), pages_((size + kPageBytes - 1) / kPageBytes) {}

uint8_t* FlashPages::page_for_write(size_t index) {
  std::unique_ptr<uint8_t[]>& page = pages_[index];
  if (!page) {
    // A new page starts as what lies beneath it.
    auto made = std::make_unique_for_overwrite<uint8_t[]>(kPageBytes);
    uint32_t start = static_cast<uint32_t>(index * kPageBytes);
    // The last page may be partial, so the fill stops at size_.
    read(start, made.get(), std::min<size_t>(kPageBytes, size_ - start));
    page = std::move(made);
  }
  return page.get();
}

void FlashPages::write(uint32_t offset, const uint8_t* data, size_t n) {
  while (n > 0) {
    size_t index = offset / kPageBytes;
    size_t within = offset % kPageBytes;
    // Split at page edges: 10 bytes at offset 65530 go as 6 and 4.
    size_t part = std::min<size_t>(n, kPageBytes - within);
    std::memcpy(page_for_write(index) + within, data, part);
    offset += static_cast<uint32_t>(part);
    data += part;
    n -= part;
  }
}

bool FlashPages::read(uint32_t offset, uint8_t* out, size_t n) const {
  bool ok = true;
  while (n > 0) {
    size_t index = offset / kPageBytes;
    size_t within = offset % kPageBytes;
    size_t part = std::min<size_t>(n, kPageBytes - within);
    if (pages_[index]) {
      std::memcpy(out, pages_[index].get() + within, part);
    } else if (below_ != nullptr) {
      // The read stands before ok, so an earlier failure does not skip it.
      ok = below_->read(offset, out, part) && ok;
    } else if (source_ != nullptr) {
      ok = source_->read(offset, out, part) && ok;
    } else {
      std::memset(out, kErased, part);
    }
    offset += static_cast<uint32_t>(part);
    out += part;
    n -= part;
  }
  return ok;
}

void FlashPages::clear() {
  for (auto& page : pages_) page.reset();
}

void FlashPages::take_written(FlashPages& other) {
  for (size_t i = 0; i < pages_.size() && i < other.pages_.size(); ++i)
    if (other.pages_[i]) pages_[i] = std::move(other.pages_[i]);
  other.clear();
}

size_t FlashPages::pages_made() const {
  return static_cast<size_t>(
      std::count_if(pages_.begin(), pages_.end(), [](const auto& p) { return p != nullptr; }));
}

}  // namespace vpc
