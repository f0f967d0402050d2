// SPDX-License-Identifier: GPL-2.0-or-later
// The byte-pair exchange: four task-file registers of the chosen channel
// used as a private mailbox. Two frame bytes go to the cylinder registers,
// a 0x80 strobe hands them over, the drive acknowledges in bit 7 of sector
// number; a 0x7F strobe asks for the reply, which shows in bits 0-6 once
// bit 7 has dropped. Both waits poll without pause and end early when a key
// is waiting (the key stays for the caller's own test); with the watch on
// (the version query) both are also bounded by a poll count.
#include "VKT_BFL1.h"
#include "VKT_BSCR.h"
#include "exit_status.h"
#include "task_file.h"

namespace vulm {

int16_t DataCount;
int8_t CD_data;

namespace {

enum : uint8_t {
  kStrobeOpenPhase = 1,
  kStrobePair = 0x80,
  kStrobeReply = 0x7F,
  kAckBit = 0x80,
  kReplyBits = 0x7F,
};

enum {
  // The last index at which a pair still lies wholly inside BinBuf.
  kLastPairStart = kBinBufSize - 2,
  // Not-acknowledged polls, summed over the version query, that make the
  // device "not a TALMERO drive".
  kNotDrivePolls = 65535,
  // Polls of one release wait of the version query with bit 7 still set
  // that make the device "not a TALMERO drive": an empty channel reads 0xFF
  // for ever, a drive releases within a few polls.
  kNotReleasedPolls = 65535,
};

const char kOverrunText[] = "!! Frame too long for the buffer - stopped !!";

}  // namespace

void reset_exchange() {
  DataCount = 0;
  CD_data = 0;
}

void open_phase() {
  outportb(static_cast<uint16_t>(Drive_OFFSET + kSectorCount), kStrobeOpenPhase);
}

namespace {

template <bool watch>
inline __attribute__((always_inline)) void exchange_byte_pair() {
  // A drive that keeps answering 0 past a frame's end would walk the
  // exchange out of BinBuf: the phase stops here instead.
  if (DataCount > kLastPairStart) {
    DriveErrorText = kOverrunText;
    drive_error_box(kOverrunText);
    exit(kExitDriveError);
  }
  const uint16_t base = Drive_OFFSET;
  const unsigned char* pair = &BinBuf[DataCount];  // one index for both bytes
  outportb(static_cast<uint16_t>(base + kCylinderHigh), pair[0]);
  outportb(static_cast<uint16_t>(base + kCylinderLow), pair[1]);
  DataCount = static_cast<int16_t>(DataCount + 2);
  outportb(static_cast<uint16_t>(base + kSectorCount), kStrobePair);

  for (;;) {
    if (inportb(static_cast<uint16_t>(base + kSectorNumber)) & kAckBit) break;
    if (watch) {
      // Counted over the whole query and never reset; it wraps as a
      // 16-bit counter does and stops at its 65535th poll.
      L_counter = static_cast<int16_t>(static_cast<uint16_t>(L_counter) + 1u);
      if (static_cast<uint16_t>(L_counter) == kNotDrivePolls) NotDrive_SCR();
    }
    if (kbhit()) break;
  }

  outportb(static_cast<uint16_t>(base + kSectorCount), kStrobeReply);
  // Counted per wait and kept apart from L_counter, so the watch's own
  // count stays that of the acknowledgement waits.
  uint16_t not_released = 0;
  for (;;) {
    if ((inportb(static_cast<uint16_t>(base + kSectorNumber)) & kAckBit) == 0) break;
    if (watch && ++not_released == kNotReleasedPolls) NotDrive_SCR();
    if (kbhit()) break;
  }
  // A third read: the one that ended the release wait may predate the reply.
  CD_data = static_cast<int8_t>(inportb(static_cast<uint16_t>(base + kSectorNumber)) & kReplyBits);
}

}  // namespace

void exchange_byte_pair_watched() {
  exchange_byte_pair<true>();
}

void exchange_byte_pair_unwatched() {
  exchange_byte_pair<false>();
}

void NotDrive_SCR() {
  RunStage = kStageNotDriveScreen;
  draw_not_drive();
  getch();
  exit(kExitNotDrive);
}

}  // namespace vulm
