// SPDX-License-Identifier: GPL-2.0-or-later
// The medium a booted virtual PC starts from, read only, as its BIOS sees
// it: a floppy image (by its size one of the PC's floppy formats); a CD
// image whose El Torito boot entry emulates a floppy (the BIOS then shows
// that floppy as drive 00h, as PC BIOSes do); or a hard disk image (any
// other whole number of 512-byte sectors, drive 80h). Its first sector must
// end with the boot signature 55AAh, as a BIOS checks before it jumps there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vpc {

struct DiskGeometry {
  int cylinders = 0;
  int heads = 0;
  int sectors = 0;  // per track
};

class BootDisk {
 public:
  static constexpr int kSectorBytes = 512;
  // What the virtual PC reads of an image: more than any stick image of
  // vulm-mkboot's, less than a run should hold in memory.
  static constexpr uint64_t kMaxBytes = uint64_t{64} << 20;

  // Reads the image file (a regular file only). Throws std::runtime_error
  // naming the file and what is wrong with it.
  static BootDisk load(const std::string& path);
  // The same from bytes; what names them in messages.
  static BootDisk from_bytes(std::vector<uint8_t> bytes, const std::string& what);

  bool floppy() const { return floppy_; }
  // The BIOS's drive number: 00h the floppy, 80h the hard disk.
  uint8_t drive() const { return floppy_ ? 0x00 : 0x80; }
  const DiskGeometry& geometry() const { return geometry_; }
  uint64_t sector_count() const { return bytes_.size() / kSectorBytes; }
  // "a 1.44 MB floppy", "the 2.88 MB floppy a CD's boot entry emulates",
  // "a hard disk of 16 MiB".
  const std::string& description() const { return description_; }
  // Sector lba's 512 bytes, or nullptr beyond the medium's end.
  const uint8_t* sector(uint64_t lba) const {
    return lba < sector_count() ? bytes_.data() + lba * kSectorBytes : nullptr;
  }

 private:
  std::vector<uint8_t> bytes_;
  bool floppy_ = false;
  DiskGeometry geometry_;
  std::string description_;
};

}  // namespace vpc
