// SPDX-License-Identifier: GPL-2.0-or-later
// The byte-pair exchange: four task-file registers of the chosen channel
// used as a private mailbox. Two frame bytes go to the cylinder registers,
// a 0x80 strobe hands them over, the drive acknowledges in bit 7 of sector
// number; a 0x7F strobe asks for the reply, which shows in bits 0-6 once
// bit 7 has dropped. Both waits poll without pause and end early when a key
// is waiting (the key stays for the caller's own test); with the watch on
// (the version query) both are also bounded by a poll count.
#include "VKT_BFL1_exchange.h"

namespace vulm {

int16_t DataCount;
int8_t CD_data;

namespace {

enum : uint8_t { kStrobeOpenPhase = 1 };

}  // namespace

namespace exchange_detail {
const char kOverrunText[] = "!! Frame too long for the buffer - stopped !!";
}  // namespace exchange_detail

void reset_exchange() {
  DataCount = 0;
  CD_data = 0;
}

void open_phase() {
  outportb(static_cast<uint16_t>(Drive_OFFSET + kSectorCount), kStrobeOpenPhase);
}

void exchange_byte_pair_watched() {
  exchange_detail::exchange_byte_pair<true>();
}

void exchange_byte_pair_unwatched() {
  exchange_detail::exchange_byte_pair<false>();
}

void NotDrive_SCR() {
  RunStage = kStageNotDriveScreen;
  draw_not_drive();
  getch();
  exit(kExitNotDrive);
}

}  // namespace vulm
