// SPDX-License-Identifier: GPL-2.0-or-later
// The reply codes of the drive's protocol are stated on both sides: by the
// program, which reads them (src/drive_reply.h), and by the virtual drive,
// which sends them (vpc/talmero/loader.h), neither knowing the other. Here,
// outside both, every code of one is the same code of the other.
#include <gtest/gtest.h>

#include "src/drive_reply.h"
#include "vpc/talmero/loader.h"

namespace {

TEST(DriveReplies, TheProgramReadsEachCodeTheDriveSends) {
  struct Code {
    const char* name;
    int program;
    int drive;
  };
  const Code codes[] = {
      {"continue", vulm::kReplyContinue, vpc::kReplyContinue},
      {"resend", vulm::kReplyResend, vpc::kReplyResend},
      {"next page", vulm::kReplyNextPage, vpc::kReplyNextPage},
      {"bad header", vulm::kReplyBadHeader, vpc::kReplyBadHeader},
      {"bad command", vulm::kReplyBadCommand, vpc::kReplyBadCommand},
      {"bad length", vulm::kReplyBadLength, vpc::kReplyBadLength},
      {"bad flash ID", vulm::kReplyBadFlashId, vpc::kReplyBadFlashId},
      {"bad checksum", vulm::kReplyBadChecksum, vpc::kReplyBadChecksum},
      {"send the final frame", vulm::kReplySendFinal, vpc::kReplySendFinal},
      {"done", vulm::kReplyDone, vpc::kReplyDone},
  };
  for (const Code& c : codes) EXPECT_EQ(c.program, c.drive) << c.name;
  // One code each, and every one a 7-bit reply: nothing is read as two.
  for (const Code& a : codes) {
    EXPECT_EQ(a.drive & 0x7F, a.drive) << a.name;
    for (const Code& b : codes) {
      if (&a != &b) {
        EXPECT_NE(a.drive, b.drive) << a.name << " and " << b.name;
      }
    }
  }
}

}  // namespace
