// SPDX-License-Identifier: GPL-2.0-or-later
// The byte-pair exchange's one body, for VKT_BFL1_exchange.cpp and for the
// programming loop, which takes it inline: on the PCs this program is for,
// a call with its saved registers around every pair would cost a fifth of
// the pair itself.
#pragma once

#include "VKT_BFL1.h"
#include "VKT_BSCR.h"
#include "exit_status.h"
#include "task_file.h"

namespace vulm {
namespace exchange_detail {

enum : uint8_t {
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

extern const char kOverrunText[];

// Two frame bytes to the cylinder registers, the 0x80 strobe, the wait for
// the acknowledgement, the 0x7F strobe, the wait for the release, the reply.
// Both waits poll without pause and end early when a key is waiting (the
// key stays for the caller's own test); with the watch on (the version
// query) both are also bounded by a poll count.
// The frame position and the reply are the caller's: DataCount and CD_data,
// or the programming loop's copies of them, which it keeps in registers
// over a run of pairs.
template <bool watch>
inline __attribute__((always_inline)) void exchange_byte_pair(int16_t& data_count, int8_t& reply) {
  // A drive that keeps answering 0 past a frame's end would walk the
  // exchange out of BinBuf: the phase stops here instead.
  if (data_count > kLastPairStart) {
    DataCount = data_count;  // where the frame stood, as the run ends
    DriveErrorText = kOverrunText;
    drive_error_box(kOverrunText);
    exit(kExitDriveError);
  }
  const unsigned char* pair = &BinBuf[data_count];  // one index for both bytes
  data_count = static_cast<int16_t>(data_count + 2);
  // One port number stepped from register to register.
  uint16_t port = port_step(Drive_OFFSET, kCylinderHigh);
  outportb(port, pair[0]);
  port = port_step(port, kCylinderLow - kCylinderHigh);
  outportb(port, pair[1]);
  port = port_step(port, kSectorCount - kCylinderLow);
  outportb(port, kStrobePair);
  port = port_step(port, kSectorNumber - kSectorCount);

  for (;;) {
    if (inportb(port) & kAckBit) break;
    if (watch) {
      // Counted over the whole query and never reset; it wraps as a
      // 16-bit counter does and stops at its 65535th poll.
      L_counter = static_cast<int16_t>(static_cast<uint16_t>(L_counter) + 1u);
      if (static_cast<uint16_t>(L_counter) == kNotDrivePolls) NotDrive_SCR();
    }
    if (kbhit()) break;
  }

  port = port_step(port, kSectorCount - kSectorNumber);
  outportb(port, kStrobeReply);
  port = port_step(port, kSectorNumber - kSectorCount);
  // Counted per wait and kept apart from L_counter, so the watch's own
  // count stays that of the acknowledgement waits.
  uint16_t not_released = 0;
  for (;;) {
    if ((inportb(port) & kAckBit) == 0) break;
    if (watch && ++not_released == kNotReleasedPolls) NotDrive_SCR();
    if (kbhit()) break;
  }
  // A third read: the one that ended the release wait may predate the reply.
  reply = static_cast<int8_t>(inportb(port) & kReplyBits);
}

template <bool watch>
inline __attribute__((always_inline)) void exchange_byte_pair() {
  exchange_byte_pair<watch>(DataCount, CD_data);
}

}  // namespace exchange_detail
}  // namespace vulm
