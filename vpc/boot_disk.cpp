// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/boot_disk.h"

#include <cstring>
#include <stdexcept>

#include "common/regular_file.h"

namespace vpc {
namespace {

// Turns the bytes of an image into a medium with a geometry, a drive type and a description. load
// reads the file within a size bound and hands it to from_bytes, which tries a CD first, then the
// floppy sizes, and takes what is left as a hard disk. For a CD only the emulated floppy is kept,
// cut out by way of the boot record, the catalog and its first entry. Whatever the kind, the
// result must pass the boot signature check at the end.
struct FloppyFormat {
  uint64_t bytes;
  DiskGeometry geometry;
  const char* name;
};

// The PC's floppy formats, by their size.
constexpr FloppyFormat kFloppies[] = {
    {163840, {40, 1, 8}, "160 KB"},    {184320, {40, 1, 9}, "180 KB"},
    {327680, {40, 2, 8}, "320 KB"},    {368640, {40, 2, 9}, "360 KB"},
    {737280, {80, 2, 9}, "720 KB"},    {1228800, {80, 2, 15}, "1.2 MB"},
    {1474560, {80, 2, 18}, "1.44 MB"}, {2949120, {80, 2, 36}, "2.88 MB"},
};

// A hard disk's CHS geometry for the BIOS's AH=08h: 16 heads of 63 sectors,
// as BIOSes give small disks, at most 1024 cylinders.
constexpr int kDiskHeads = 16, kDiskSectors = 63, kMaxCylinders = 1024;

// ISO 9660: 2048-byte sectors; the volume descriptors from sector 16, the
// El Torito boot record at 17.
constexpr uint64_t kCdSector = 2048;
constexpr uint64_t kBootRecord = 17 * kCdSector;
constexpr char kElTorito[] = "EL TORITO SPECIFICATION";

// The top byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
// fit an int.
uint32_t le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The size test covers sectors 16 and 17, 36864 bytes in all, so emulated_floppy may read the boot
// record with no bounds check of its own.
bool is_iso9660(const std::vector<uint8_t>& b) {
  return b.size() >= 18 * kCdSector && std::memcmp(&b[16 * kCdSector + 1], "CD001", 5) == 0;
}

// The floppy image a CD's El Torito boot entry emulates, or an error.
std::vector<uint8_t> emulated_floppy(const std::vector<uint8_t>& cd, const std::string& what,
                                     const FloppyFormat** format) {
  const uint8_t* record = &cd[kBootRecord];
  if (record[0] != 0 || std::memcmp(record + 1, "CD001", 5) != 0 ||
      std::memcmp(record + 7, kElTorito, sizeof kElTorito - 1) != 0)
    throw std::runtime_error(what + ": a CD image with no El Torito boot record: it does not boot");
  // Computed in 64 bits, as a 32-bit sector number times 2048 overflows 32 bits. The 64 bytes
  // tested next are the validation entry and the boot entry after it, 32 each.
  uint64_t catalog = uint64_t{le32(record + 0x47)} * kCdSector;
  if (catalog + 64 > cd.size())
    throw std::runtime_error(what + ": its El Torito boot catalog lies beyond the image");
  const uint8_t* validation = &cd[catalog];
  // The sixteen little-endian words of the validation entry, its checksum word among them, must
  // add up to 0 modulo 65536; the 16-bit sum wraps to give just that.
  uint16_t sum = 0;
  for (int i = 0; i < 32; i += 2)
    sum = static_cast<uint16_t>(sum + (validation[i] | validation[i + 1] << 8));
  if (validation[0] != 1 || validation[30] != 0x55 || validation[31] != 0xAA || sum != 0)
    throw std::runtime_error(what + ": its El Torito boot catalog is damaged");
  const uint8_t* entry = validation + 32;
  if (entry[0] != 0x88)
    throw std::runtime_error(what + ": its El Torito boot entry is not bootable");
  // Indexed by the media type, so type 2 gives 1474560 bytes. Each size from index 1 on is also in
  // kFloppies, so the search below always sets *format.
  static constexpr uint64_t kEmulated[] = {0, 1228800, 1474560, 2949120};
  uint8_t media = entry[1] & 0x0F;
  if (media < 1 || media > 3)
    throw std::runtime_error(what + ": its El Torito boot entry emulates " +
                             std::string(media == 0 ? "nothing (no emulation)" : "a hard disk") +
                             "; the virtual PC boots a CD's emulated floppy only");
  uint64_t start = uint64_t{le32(entry + 8)} * kCdSector, size = kEmulated[media];
  if (start + size > cd.size())
    throw std::runtime_error(what +
                             ": the floppy its El Torito boot entry names lies beyond the image");
  for (const FloppyFormat& f : kFloppies)
    if (f.bytes == size) *format = &f;
  return std::vector<uint8_t>(cd.begin() + static_cast<std::ptrdiff_t>(start),
                              cd.begin() + static_cast<std::ptrdiff_t>(start + size));
}

}  // namespace

BootDisk BootDisk::load(const std::string& path) {
  RegularFile file = RegularFile::open(path);
  if (!file.is_open()) throw std::runtime_error("cannot read the boot image " + file.message());
  std::string text;
  // The bound keeps an oversized file from filling memory; it is refused below and never cut
  // short.
  RegularFile::ReadAll read = file.read_all(text, kMaxBytes);
  if (read == RegularFile::ReadAll::kFailed)
    throw std::runtime_error("cannot read the boot image " + file.message());
  if (read == RegularFile::ReadAll::kTooLarge)
    throw std::runtime_error(path + ": a boot image of more than " +
                             std::to_string(kMaxBytes >> 20) +
                             " MiB, more than the virtual PC reads");
  return from_bytes(std::vector<uint8_t>(text.begin(), text.end()), path);
}

BootDisk BootDisk::from_bytes(std::vector<uint8_t> bytes, const std::string& what) {
  BootDisk disk;
  const FloppyFormat* format = nullptr;
  // Comes before the size look-up, so a CD image that happens to be as long as a floppy is still
  // read as a CD.
  if (is_iso9660(bytes)) {
    disk.bytes_ = emulated_floppy(bytes, what, &format);
    disk.description_ = std::string("the ") + format->name + " floppy a CD's boot entry emulates";
  } else {
    // Must run before the move below, which takes the bytes away. An exact floppy size always
    // means a floppy, though it is whole sectors too.
    for (const FloppyFormat& f : kFloppies)
      if (f.bytes == bytes.size()) format = &f;
    disk.bytes_ = std::move(bytes);
    if (format) disk.description_ = std::string("a ") + format->name + " floppy";
  }
  if (format) {
    disk.floppy_ = true;
    disk.geometry_ = format->geometry;
  } else {
    if (disk.bytes_.empty() || disk.bytes_.size() % kSectorBytes != 0)
      throw std::runtime_error(what + ": " + std::to_string(disk.bytes_.size()) +
                               " bytes, neither a floppy's size nor whole 512-byte sectors");
    // A cylinder is 16 * 63 = 1008 sectors. A 16 MiB image has 32768 sectors, which gives 32
    // cylinders; the 512 sectors left over lie outside the geometry but sector() still returns
    // them. An image of less than one cylinder counts as one.
    uint64_t cylinders = disk.sector_count() / (kDiskHeads * kDiskSectors);
    disk.geometry_ = {
        static_cast<int>(std::min<uint64_t>(std::max<uint64_t>(cylinders, 1), kMaxCylinders)),
        kDiskHeads, kDiskSectors};
    // Rounded up, so a disk of a single sector is called 1 MiB, not 0.
    disk.description_ =
        "a hard disk of " + std::to_string((disk.bytes_.size() + (1 << 20) - 1) >> 20) + " MiB";
  }
  // Never nullptr here: a floppy has its full size, and an empty or partial-sector disk was
  // refused above.
  const uint8_t* first = disk.sector(0);
  if (first[510] != 0x55 || first[511] != 0xAA)
    throw std::runtime_error(what + ": " + disk.description_ +
                             " whose first sector does not end with the boot signature 55AAh: it "
                             "does not boot");
  return disk;
}

}  // namespace vpc
