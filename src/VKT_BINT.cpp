// SPDX-License-Identifier: GPL-2.0-or-later
// VKT_BINT: the IRQ 15 hook of the link check. It takes vector 0x77, opens
// the slave controller's lines, counts each interrupt and flips the activity
// bar, and later puts the old routine and mask back.
#include "VKT_BINT.h"

#include "VKT_BPRT.h"

namespace vulm {

volatile int16_t NumberOfIDE_Interrupts;

namespace {

const uint8_t kIrq15Vector = 0x77;
// The two 8259s: command ports and the slave's mask register.
const uint16_t kMasterCommand = 0x20;
const uint16_t kSlaveCommand = 0xA0;
const uint16_t kSlaveMask = 0xA1;
const uint8_t kAllSlaveLinesOpen = 0x00;
const uint8_t kEndOfIrq15 = 0x67;    // specific end of interrupt, slave line 7
const uint8_t kEndOfCascade = 0x62;  // specific end of interrupt, master line 2
// Settling time before the controllers are touched; the rounds must run.
const uint16_t kSettleRounds = 20000;

vector_t oldfunc;
int16_t old_mask;
bool saved;  // oldfunc and old_mask hold what installation found

}  // namespace

void VKT_BINT_Start() {
  NumberOfIDE_Interrupts = 0;
  oldfunc = vector_t();
  old_mask = 0;
  saved = false;
}

void RedirectIDE_Interrupt() {
  disable();
  oldfunc = _dos_getvect(kIrq15Vector);
  _dos_setvect(kIrq15Vector, New_IDE_func);
  old_mask = inportb(kSlaveMask);
  saved = true;
  volatile uint16_t round = 0;
  while (round < kSettleRounds) round = static_cast<uint16_t>(round + 1);
  outportb(kSlaveMask, kAllSlaveLinesOpen);
  // Clear anything left in service on the way of IRQ 15.
  outportb(kSlaveCommand, kEndOfIrq15);
  outportb(kMasterCommand, kEndOfCascade);
  outportb(kSlaveMask, kAllSlaveLinesOpen);
  enable();
}

void New_IDE_func() {
  DirectPrint();
  NumberOfIDE_Interrupts = static_cast<int16_t>(NumberOfIDE_Interrupts + 1);
  outportb(kSlaveCommand, kEndOfIrq15);
  outportb(kMasterCommand, kEndOfCascade);
}

void Old_IDE_Interrupt() {
  // Before any installation there is nothing to give back.
  if (!saved) return;
  _dos_setvect(kIrq15Vector, oldfunc);
  outportb(kSlaveMask, static_cast<uint8_t>(old_mask));
}

}  // namespace vulm
