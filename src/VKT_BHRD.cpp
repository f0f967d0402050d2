// SPDX-License-Identifier: GPL-2.0-or-later
// VKT_BHRD: the probe of the eight IDE positions for the packet-device
// signature, the line each position gets on the device screen, and the
// operator's choice of position.
#include "VKT_BHRD.h"

#include "VKT_BFL1.h"
#include "VKT_BSCR.h"
#include "exit_status.h"
#include "platform/platform.h"
#include "task_file.h"

namespace vulm {
namespace {

const uint8_t kDeviceReset = 0x08;     // DEVICE RESET, the ATAPI soft reset
const uint8_t kStatusBusyOnly = 0x80;  // the waits go on only while status is exactly this
const uint8_t kSignatureLow = 0x14;    // what a packet device leaves in the cylinders
const uint8_t kSignatureHigh = 0xEB;
const unsigned kResetSettleMs = 111;

// A device that holds its status at 0x80 must not hold the probe for ever:
// each wait gives up after 31 seconds of the BIOS tick count (1193182 / 65536
// ticks a second, rounded up; one tick more because the first one has
// already begun when the wait starts).
const uint32_t kBusyLimitTicks = (31 * 1193182 + 65535) / 65536 + 1;
const uint32_t kTicksPerDay = 0x1800B0;  // the count goes back to 0 at midnight
// The tick count's two words in the BIOS data area.
const uint16_t kBiosData = 0x0040;
const uint16_t kTicksLow = 0x006C;
const uint16_t kTicksHigh = 0x006E;

// The position under test: it picks the name and the row and is printed in
// the line. Counts up once per position and is never reset within a run.
int8_t DriveCounter;

// Rows and columns of the probe lines and the question.
enum {
  kFirstLineRow = 10,
  kNumberColumn = 16,
  kNameColumn = 20,
  kVerdictColumn = 42,
  kQuestionColumn = 14,
  kQuestionTopRow = 20,
  kAnswerColumn = 60,
  kAnswerRow = 21,
};
enum { kKeyEsc = 27 };

// The question box: 56 characters a line.
enum { kBoxWidth = 56 };
const char kQuestionText[] = "   Enter the Drive number to be upgraded 0-7          ";
static_assert(sizeof kQuestionText - 1 == kBoxWidth - 2, "the question fills the box");

uint32_t bios_ticks() {
  // The timer interrupt may carry into the high word between the two reads.
  uint16_t high = peek(kBiosData, kTicksHigh);
  for (;;) {
    uint16_t low = peek(kBiosData, kTicksLow);
    uint16_t again = peek(kBiosData, kTicksHigh);
    if (again == high) return static_cast<uint32_t>(high) << 16 | low;
    high = again;
  }
}

uint32_t ticks_since(uint32_t start) {
  uint32_t now = bios_ticks();
  return now >= start ? now - start : now + kTicksPerDay - start;
}

// Reads the status register again and again while it reads exactly 0x80.
// False when the time limit ran out first.
bool wait_while_busy(uint16_t base) {
  uint32_t start = bios_ticks();
  while (inportb(static_cast<uint16_t>(base + kStatusCommand)) == kStatusBusyOnly) {
    if (ticks_since(start) >= kBusyLimitTicks) return false;
  }
  return true;
}

bool has_packet_signature(uint16_t base) {
  if (inportb(static_cast<uint16_t>(base + kCylinderHigh)) != kSignatureHigh) return false;
  return inportb(static_cast<uint16_t>(base + kCylinderLow)) == kSignatureLow;
}

}  // namespace

void VKT_BHRD_Start() {
  DriveCounter = 0;
}

void CheckIDE_Devices() {
  Check_device_box();
  for (const DrivePosition& position : DrivePositions) {
    outportb(position.drive_head, static_cast<uint8_t>(position.select));
    outportb(static_cast<uint16_t>(position.base + kStatusCommand), kDeviceReset);
    Check_for_ATAPI(static_cast<int16_t>(position.base));
  }
}

void Check_for_ATAPI(int16_t REG_Offset) {
  uint16_t base = static_cast<uint16_t>(REG_Offset);
  // A position whose device stays busy past the limit counts as no packet
  // device, without the rest of its test.
  bool packet = false;
  if (wait_while_busy(base)) {
    delay(kResetSettleMs);
    packet = wait_while_busy(base) && has_packet_signature(base);
  }

  if (DriveCounter >= 0 && DriveCounter < kDrivePositions) {
    int row = kFirstLineRow + DriveCounter;
    gotoxy(kNumberColumn, row);
    cprintf("(%d)", DriveCounter);
    gotoxy(kNameColumn, row);
    cprintf("%s", DriveLocation[DriveCounter]);
    gotoxy(kVerdictColumn, row);
    if (packet) {
      textcolor(kRed);
      cprintf("ATAPI Device");
      textcolor(kYellow);
    } else {
      cprintf("Non ATAPI Device");
    }
  }
  ++DriveCounter;
}

int16_t SelectATAPI_Device() {
  draw_double_box(kQuestionColumn, kQuestionTopRow, kQuestionTopRow + 2, kBoxWidth, kQuestionText);

  gotoxy(kAnswerColumn, kAnswerRow);
  for (;;) {
    // Taken as a signed character: codes 0x80-0xFF lie below "0".
    int8_t key = static_cast<int8_t>(getch());
    if (key >= '0' && key <= '7') {
      gotoxy(kAnswerColumn, kAnswerRow);
      cprintf("%c", key);
      return static_cast<int16_t>(key - '0');
    }
    if (key == kKeyEsc) exit(kExitDone);
    gotoxy(kAnswerColumn, kAnswerRow);
    cprintf("*");
  }
}

}  // namespace vulm
