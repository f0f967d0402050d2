// SPDX-License-Identifier: GPL-2.0-or-later
// The link check: up to 50 timed cycles, each writing the command 0xE4 to
// the chosen drive, while the IRQ 15 hook counts what comes back. It has no
// verdict; the counts are shown only in the diagnostic layout.
#include "VKT_BFL1.h"
#include "VKT_BINT.h"
#include "VKT_BSCR.h"
#include "task_file.h"

namespace vulm {
namespace {

const uint8_t kReadBuffer = 0xE4;
const int16_t kCycles = 50;
const int16_t kInterruptLimit = 50;  // more than this ends the check early
const unsigned kCycleMs = 41;
const unsigned kSelectSettleMs = 1;

}  // namespace

void link_check() {
  const uint8_t select = static_cast<uint8_t>(Master_Slave_opt);
  const uint16_t command = static_cast<uint16_t>(Drive_OFFSET + kStatusCommand);

  outportb(DriveSelect, select);
  RedirectIDE_Interrupt();
  Check_comm_box();

  // A waiting key does not shorten the check.
  while (counter_IRQ < kCycles) {
    delay(kCycleMs);
    if (NumberOfIDE_Interrupts > kInterruptLimit) break;
    outportb(DriveSelect, select);
    inportb(command);  // one look at the status; the cycle goes on whatever it shows
    outportb(DriveSelect, select);
    delay(kSelectSettleMs);
    outportb(command, kReadBuffer);
    if (Print_Debug_Msg) {
      gotoxy(panel::kLinkCounter.column, panel::kLinkCounter.row);
      cprintf("%d     %d", counter_IRQ, NumberOfIDE_Interrupts);
    }
    ++counter_IRQ;
  }

  Old_IDE_Interrupt();
}

}  // namespace vulm
