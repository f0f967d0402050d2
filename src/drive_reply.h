// SPDX-License-Identifier: GPL-2.0-or-later
// The drive's replies as the programming loop reads them: bits 0-6 of
// sector number after each byte-pair exchange. The virtual drive states its
// own (vpc/talmero/loader.h); a test holds the two to each other.
#pragma once

#include <stdint.h>

namespace vulm {

enum DriveReply : int8_t {
  kReplyContinue = 0,
  kReplyResend = 1,
  kReplyNextPage = 2,
  kReplyBadHeader = 3,
  kReplyBadCommand = 4,
  kReplyBadLength = 5,
  kReplyBadFlashId = 6,
  kReplyBadChecksum = 7,
  kReplySendFinal = 8,
  kReplyDone = 9,
};

}  // namespace vulm
