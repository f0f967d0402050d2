// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/run/position_list.h"

#include <chrono>

#include "vpc/ide/channel.h"
#include "vpc/ide/identify_data.h"
#include "vpc/ide/task_file_device.h"

namespace host {
namespace {

constexpr uint8_t kSelect[2] = {0xA0, 0xB0};
constexpr uint8_t kSignatureLow = 0x14, kSignatureHigh = 0xEB;
// Without busy, data request or error this long after the command, nothing
// took it: a missing device beside a present one.
constexpr uint64_t kNoTakerNs = 10'000'000;
constexpr int kDeviceTypeCdrom = 5;

const char* const kRoles[2] = {"master", "slave"};

// A device needs 400 ns after a select or a command before its status is
// valid: four reads of the alternate status, as on the ISA bus, which
// change nothing (no interrupt is taken by them).
void settle(ListingPorts& ports, int channel) {
  for (int i = 0; i < 4; ++i) ports.in8(vpc::kChannels[channel].control());
}

// A status that no device drives: the bus floats (0xFF) or a pull-down
// holds its top line low (0x7F).
bool floating(uint8_t status) {
  return status == 0xFF || status == 0x7F;
}

struct Wait {
  bool answered;  // busy clear, and data request or error
  uint8_t status;
};

// Polls the status until busy clears and the command answered (a data
// request or an error), up to the listing's bound; a status with neither
// for kNoTakerNs means no device took the command.
Wait wait_for_answer(ListingPorts& ports, uint16_t status_port) {
  const uint64_t start = ports.now_ns();
  for (;;) {
    uint8_t status = ports.in8(status_port);
    uint64_t waited = ports.now_ns() - start;
    if (floating(status)) return {false, status};
    if ((status & vpc::kStatusBusy) == 0) {
      if (status & (vpc::kStatusDataRequest | vpc::kStatusError)) return {true, status};
      if (waited >= kNoTakerNs) return {false, status};
    }
    if (waited >= kListingWaitNs) return {false, status};
  }
}

void read_words(ListingPorts& ports, uint16_t base, PositionAnswer& out) {
  vpc::IdentifyWords words{};
  for (uint16_t& w : words) w = ports.in16(base);
  out.configuration = words[0];
  out.serial = vpc::ata_string(words.data(), vpc::kSerialWord, vpc::kSerialLength);
  out.firmware_revision =
      vpc::ata_string(words.data(), vpc::kFirmwareRevisionWord, vpc::kFirmwareRevisionLength);
  out.model = vpc::ata_string(words.data(), vpc::kModelWord, vpc::kModelLength);
}

PositionAnswer look_at(ListingPorts& ports, int channel, int device) {
  const uint16_t base = vpc::kChannels[channel].base;
  const uint16_t status_port = static_cast<uint16_t>(base + 7);
  PositionAnswer out;
  out.position = channel * 2 + device;
  ports.out8(static_cast<uint16_t>(base + 6), kSelect[device]);
  settle(ports, channel);
  // A device still busy takes no command: wait for it, within the bound.
  const uint64_t start = ports.now_ns();
  uint8_t status = ports.in8(status_port);
  while ((status & vpc::kStatusBusy) && !floating(status) &&
         ports.now_ns() - start < kListingWaitNs)
    status = ports.in8(status_port);
  if (floating(status)) return out;
  if (status & vpc::kStatusBusy) {
    out.answer = Answer::kBusy;
    return out;
  }
  ports.out8(status_port, vpc::kCommandIdentifyDevice);
  settle(ports, channel);
  Wait identify = wait_for_answer(ports, status_port);
  if (!identify.answered) {
    out.answer = identify.status & vpc::kStatusBusy ? Answer::kBusy : Answer::kEmpty;
    return out;
  }
  if (identify.status & vpc::kStatusDataRequest) {
    out.answer = Answer::kDisk;
    read_words(ports, base, out);
    return out;
  }
  // Aborted: a packet device says so by its signature.
  if (ports.in8(static_cast<uint16_t>(base + 4)) != kSignatureLow ||
      ports.in8(static_cast<uint16_t>(base + 5)) != kSignatureHigh) {
    out.answer = Answer::kAborted;
    return out;
  }
  ports.out8(status_port, vpc::kCommandIdentifyPacketDevice);
  settle(ports, channel);
  Wait packet = wait_for_answer(ports, status_port);
  if (!packet.answered || !(packet.status & vpc::kStatusDataRequest)) {
    out.answer = Answer::kSilent;
    return out;
  }
  out.answer = Answer::kPacket;
  read_words(ports, base, out);
  return out;
}

std::string kind_words(const PositionAnswer& a) {
  switch (a.answer) {
    case Answer::kEmpty:
      return "empty";
    case Answer::kAborted:
      return "empty (IDENTIFY DEVICE aborted without a packet signature)";
    case Answer::kBusy:
      return "empty (busy for a second: no answer)";
    case Answer::kSilent:
      return "a packet device that does not answer IDENTIFY PACKET DEVICE";
    case Answer::kDisk:
      return "ATA disk";
    case Answer::kPacket:
      return ((a.configuration >> 8) & 0x1F) == kDeviceTypeCdrom ? "ATAPI CD-ROM drive"
                                                                 : "ATAPI device";
  }
  return "empty";
}

}  // namespace

uint64_t HostListingPorts::now_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::vector<PositionAnswer> list_positions(ListingPorts& ports, const std::vector<int>& channels) {
  std::vector<PositionAnswer> answers;
  for (int channel : channels)
    for (int device = 0; device < 2; ++device) answers.push_back(look_at(ports, channel, device));
  return answers;
}

std::string position_lines(const std::vector<PositionAnswer>& answers) {
  std::string out;
  for (const PositionAnswer& a : answers) {
    out += "position " + std::to_string(a.position) + " (" + vpc::kChannelNames[a.position / 2] +
           " " + kRoles[a.position % 2] + "): " + kind_words(a);
    if (a.answer == Answer::kDisk || a.answer == Answer::kPacket)
      out += ", model \"" + a.model + "\", serial " + (a.serial.empty() ? "none" : a.serial) +
             ", firmware " + (a.firmware_revision.empty() ? "none" : a.firmware_revision);
    out += "\n";
  }
  return out;
}

}  // namespace host
