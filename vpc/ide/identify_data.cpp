// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/ide/identify_data.h"

namespace vpc {
namespace {

// A disk of 1024 cylinders, 16 heads and 63 sectors a track (504 MiB): a
// size every BIOS takes, as no program here reads it.
constexpr uint16_t kCylinders = 1024, kHeads = 16, kSectors = 63;
constexpr uint32_t kTotalSectors = uint32_t{kCylinders} * kHeads * kSectors;

// General configuration: a fixed ATA disk; an ATAPI CD-ROM (device type 5),
// removable, 12-byte packets, DRQ within 50 us of the packet command.
constexpr uint16_t kDiskConfiguration = 0x0040;
constexpr uint16_t kCdromConfiguration = 0x85C0;
constexpr uint16_t kCapabilitiesLba = 0x0200;
constexpr uint16_t kMajorVersions = 0x00F0;  // ATA/ATAPI-4 to -7
constexpr uint16_t kFeaturesValid = 0x4000;  // words 82-87: bit 14 set, bit 15 clear

void put_string(IdentifyWords& words, size_t first, const std::string& text, size_t characters) {
  for (size_t i = 0; i < characters; i += 2) {
    auto at = [&](size_t k) -> uint16_t {
      return k < text.size() ? static_cast<unsigned char>(text[k]) : ' ';
    };
    words[first + i / 2] = static_cast<uint16_t>(at(i) << 8 | at(i + 1));
  }
}

void put_texts(IdentifyWords& words, const IdentifyTexts& texts) {
  put_string(words, kSerialWord, texts.serial, kSerialLength);
  put_string(words, kFirmwareRevisionWord, texts.firmware_revision, kFirmwareRevisionLength);
  put_string(words, kModelWord, texts.model, kModelLength);
}

}  // namespace

IdentifyTexts identify_texts(const DeviceConfig& config, int position,
                             const std::string& drive_version) {
  IdentifyTexts t;
  switch (config.kind) {
    case DeviceKind::Ata:
      t = {"VULM VIRTUAL DISK", "", "1.0"};
      break;
    case DeviceKind::Atapi:
      t = {"VULM VIRTUAL CD-ROM", "", "1.0"};
      break;
    case DeviceKind::Talmero:
      t = {"TALMERO CD-ROM", "", drive_version};
      break;
  }
  t.serial = "VPC0000" + std::to_string(position);
  if (config.model) t.model = *config.model;
  if (config.serial) t.serial = *config.serial;
  if (config.firmware_revision) t.firmware_revision = *config.firmware_revision;
  return t;
}

IdentifyWords disk_identify(const IdentifyTexts& texts) {
  IdentifyWords w{};
  w[0] = kDiskConfiguration;
  w[1] = w[54] = kCylinders;
  w[3] = w[55] = kHeads;
  w[6] = w[56] = kSectors;
  put_texts(w, texts);
  w[47] = 0x8010;  // READ/WRITE MULTIPLE: up to 16 sectors
  w[49] = kCapabilitiesLba;
  w[53] = 0x0001;  // words 54-58 are valid
  w[57] = w[60] = static_cast<uint16_t>(kTotalSectors & 0xFFFF);
  w[58] = w[61] = static_cast<uint16_t>(kTotalSectors >> 16);
  w[80] = kMajorVersions;
  w[82] = w[83] = w[84] = w[85] = w[86] = w[87] = kFeaturesValid;
  return w;
}

IdentifyWords packet_identify(const IdentifyTexts& texts) {
  IdentifyWords w{};
  w[0] = kCdromConfiguration;
  put_texts(w, texts);
  w[49] = kCapabilitiesLba;
  w[80] = kMajorVersions;
  w[82] = w[83] = w[84] = w[85] = w[86] = w[87] = kFeaturesValid;
  return w;
}

std::string ata_string(const uint16_t* words, size_t first, size_t characters) {
  std::string text;
  for (size_t i = 0; i < characters; ++i) {
    uint16_t word = words[first + i / 2];
    char c = static_cast<char>(i % 2 == 0 ? word >> 8 : word & 0xFF);
    // Some devices pad with zero bytes (Bochs's disk leaves its revision zero).
    text += c == '\0' ? ' ' : c >= 0x20 && c < 0x7F ? c : '?';
  }
  // Some devices right-align their serial number: the spaces go on both sides.
  size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

}  // namespace vpc
