// SPDX-License-Identifier: GPL-2.0-or-later
// The boot medium as the virtual PC's BIOS sees it: a floppy by its size, a
// CD's El Torito floppy, a hard disk; and the images it must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "vpc/boot_disk.h"

namespace {

using vpc::BootDisk;

std::vector<uint8_t> bootable(size_t size) {
  std::vector<uint8_t> b(size, 0);
  if (size >= 512) {
    b[510] = 0x55;
    b[511] = 0xAA;
  }
  return b;
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A CD image: the primary volume descriptor's mark, the El Torito boot
// record naming the catalog at sector 19, its validation entry and one
// entry (media: 1 1.2 MB, 2 1.44 MB, 3 2.88 MB, 0 no emulation) whose image
// starts at sector 20, where floppy goes.
std::vector<uint8_t> cd_image(uint8_t media, const std::vector<uint8_t>& floppy) {
  std::vector<uint8_t> cd(20 * 2048 + floppy.size(), 0);
  std::memcpy(&cd[16 * 2048 + 1], "CD001", 5);
  std::memcpy(&cd[17 * 2048 + 1], "CD001", 5);
  cd[17 * 2048 + 6] = 1;
  std::memcpy(&cd[17 * 2048 + 7], "EL TORITO SPECIFICATION", 23);
  put32(cd, 17 * 2048 + 0x47, 19);
  uint8_t* validation = &cd[19 * 2048];
  validation[0] = 1;
  validation[30] = 0x55;
  validation[31] = 0xAA;
  uint16_t sum = 0;
  for (int i = 0; i < 32; i += 2)
    sum = static_cast<uint16_t>(sum + (validation[i] | validation[i + 1] << 8));
  uint16_t fix = static_cast<uint16_t>(-sum);
  validation[28] = static_cast<uint8_t>(fix);
  validation[29] = static_cast<uint8_t>(fix >> 8);
  validation[32] = 0x88;
  validation[33] = media;
  put32(cd, 19 * 2048 + 32 + 8, 20);
  std::copy(floppy.begin(), floppy.end(), cd.begin() + 20 * 2048);
  return cd;
}

std::string refusal(std::vector<uint8_t> bytes) {
  try {
    BootDisk::from_bytes(std::move(bytes), "image");
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(BootDisk, FloppiesByTheirSizeAndDisksByTheRest) {
  const struct {
    size_t size;
    bool floppy;
    int cylinders, heads, sectors;
    const char* description;
  } cases[] = {
      {368640, true, 40, 2, 9, "a 360 KB floppy"},
      {1474560, true, 80, 2, 18, "a 1.44 MB floppy"},
      {2949120, true, 80, 2, 36, "a 2.88 MB floppy"},
      {16 << 20, false, 32, 16, 63, "a hard disk of 16 MiB"},
      {512, false, 1, 16, 63, "a hard disk of 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    BootDisk d = BootDisk::from_bytes(bootable(c.size), "image");
    EXPECT_EQ(d.floppy(), c.floppy);
    EXPECT_EQ(d.drive(), c.floppy ? 0x00 : 0x80);
    EXPECT_EQ(d.geometry().cylinders, c.cylinders);
    EXPECT_EQ(d.geometry().heads, c.heads);
    EXPECT_EQ(d.geometry().sectors, c.sectors);
    EXPECT_EQ(d.description(), c.description);
    EXPECT_EQ(d.sector_count(), c.size / 512);
    EXPECT_NE(d.sector(d.sector_count() - 1), nullptr);
    EXPECT_EQ(d.sector(d.sector_count()), nullptr);
  }
}

TEST(BootDisk, ACdBootsTheFloppyItsBootEntryEmulates) {
  const struct {
    uint8_t media;
    size_t size;
    const char* description;
  } cases[] = {{2, 1474560, "the 1.44 MB floppy a CD's boot entry emulates"},
               {3, 2949120, "the 2.88 MB floppy a CD's boot entry emulates"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::vector<uint8_t> floppy = bootable(c.size);
    floppy[1] = 0x5A;  // a mark of its own
    BootDisk d = BootDisk::from_bytes(cd_image(c.media, floppy), "cd.iso");
    EXPECT_TRUE(d.floppy());
    EXPECT_EQ(d.description(), c.description);
    EXPECT_EQ(d.sector_count(), c.size / 512);
    EXPECT_EQ(d.sector(0)[1], 0x5A);
  }
}

TEST(BootDisk, RefusesWhatNoBiosWouldBoot) {
  std::vector<uint8_t> no_signature = bootable(1474560);
  no_signature[511] = 0;
  std::vector<uint8_t> cd_without_record = cd_image(2, bootable(1474560));
  cd_without_record[17 * 2048 + 7] = 'X';
  std::vector<uint8_t> damaged_catalog = cd_image(2, bootable(1474560));
  damaged_catalog[19 * 2048 + 4] ^= 1;
  std::vector<uint8_t> cut_short = cd_image(2, bootable(1474560));
  cut_short.resize(cut_short.size() - 512);
  const struct {
    std::vector<uint8_t> bytes;
    const char* words;
  } cases[] = {
      {no_signature, "does not end with the boot signature 55AAh"},
      {bootable(1000), "neither a floppy's size nor whole 512-byte sectors"},
      {{}, "neither a floppy's size nor whole 512-byte sectors"},
      {cd_image(0, bootable(1474560)), "emulates nothing (no emulation)"},
      {cd_without_record, "no El Torito boot record"},
      {damaged_catalog, "boot catalog is damaged"},
      {cut_short, "lies beyond the image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    std::string why = refusal(c.bytes);
    EXPECT_NE(why.find(c.words), std::string::npos) << why;
    EXPECT_EQ(why.rfind("image", 0), 0u) << why;
  }
}

}  // namespace
