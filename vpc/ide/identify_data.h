// SPDX-License-Identifier: GPL-2.0-or-later
// The 256 words IDENTIFY DEVICE (a disk) and IDENTIFY PACKET DEVICE (a
// packet device) answer, laid out as the ATA/ATAPI command set lays them
// out: the general configuration, the serial number (words 10-19), the
// firmware revision (23-26) and the model (27-46) as ATA strings (two
// characters a word, the first in the high byte, padded with spaces), and
// the few capability words a BIOS or an operating system reads first. The
// texts come from the machine file or are the kind's own.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "vpc/config/machine_config.h"

namespace vpc {

using IdentifyWords = std::array<uint16_t, 256>;

inline constexpr size_t kSerialWord = 10, kFirmwareRevisionWord = 23, kModelWord = 27;

// The texts a device of this kind answers unless its machine file says
// otherwise: "VULM VIRTUAL DISK", "VULM VIRTUAL CD-ROM", "TALMERO CD-ROM";
// the serial number "VPC0000" and the position; revision "1.0", or the
// version a TALMERO drive holds at power-on (drive_version).
struct IdentifyTexts {
  std::string model, serial, firmware_revision;
};
IdentifyTexts identify_texts(const DeviceConfig& config, int position,
                             const std::string& drive_version);

IdentifyWords disk_identify(const IdentifyTexts& texts);
IdentifyWords packet_identify(const IdentifyTexts& texts);

// An ATA string of characters characters from word first on, without the
// spaces (or zero bytes) that pad it on either side, anything else not
// printable as '?'.
std::string ata_string(const uint16_t* words, size_t first, size_t characters);

}  // namespace vpc
