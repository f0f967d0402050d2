// SPDX-License-Identifier: GPL-2.0-or-later
// The version query: 56 short frames (command 7, then 55 times command 8),
// six byte pairs each; the reply to each frame's last pair is one digit of
// the drive's version record, and digits 29-31 are the version it holds.
// Then the display of the old version beside the new one.
#include "VKT_BFL1.h"
#include "VKT_BSCR.h"

namespace vulm {
namespace {

// "VR" and ten zero bytes; the command goes into text position 7.
const char kQueryTemplate[] = "565200000000000000000000";

enum {
  kTemplateSize = sizeof kQueryTemplate,  // 24 digits and the terminator
  kRecordDigits = 56,
  kVersionDigit = 29,  // digits 29, 30, 31
  kDigitTextSize = 8,  // itoa of a value up to 127, with room to spare
  kOldVersionBlank = 68,
};

enum QueryState : int16_t {
  kStateNextPair = 4,
  kStateFirstFrame = 9,
  kStateNextFrame = 10,
  kStateQueryDone = 11,
};

enum : int8_t { kCommandFirstQuery = 7, kCommandNextQuery = 8 };

char GetHeaderLine[kTemplateSize];
int16_t DataLen;
uint8_t CurrHeader[kRecordDigits];
int16_t HeaderIndex;
char record_text[kRecordDigits + 1];  // the record's digits as text
char tmpch[2];

void build_version_text() {
  char digits[kDigitTextSize];
  for (int i = 0; i < kRecordDigits; ++i) {
    // The leading digit of the value in lower-case hex: values from 16 on
    // show only their upper half.
    itoa(CurrHeader[i], digits, 16);
    record_text[i] = digits[0];
  }
  record_text[kRecordDigits] = '\0';
  VerNum[0] = ' ';
  VerNum[1] = record_text[kVersionDigit];
  VerNum[2] = '.';
  VerNum[3] = record_text[kVersionDigit + 1];
  VerNum[4] = record_text[kVersionDigit + 2];
  VerNum[5] = '\0';
}

// The version box of the normal layout and the two lines in it.
enum { kVersionBoxColumn = 24, kVersionBoxWidth = 32, kVersionLineColumn = 26 };
const PanelCell kNormalBlankLine = {8, 5};

}  // namespace

char VerNum[kVerNumSize];

void reset_query() {
  GetHeaderLine[0] = '\0';
  DataLen = 0;
  memset(CurrHeader, 0, sizeof CurrHeader);
  HeaderIndex = 0;
  record_text[0] = '\0';
  // Shown as it stands when a key stopped the query before its end.
  VerNum[0] = '\0';
  tmpch[0] = '\0';
}

bool query_drive_version() {
  NextCommandFromPC = kStateFirstFrame;
  open_phase();
  strcpy(GetHeaderLine, kQueryTemplate);
  DataLen = static_cast<int16_t>(strlen(GetHeaderLine) / 2);

  while (!kbhit() && NextCommandFromPC != kStateQueryDone) {
    switch (NextCommandFromPC) {
      case kStateFirstFrame:
        RunStage = kStageVersionQuery;
        DataCount = 0;
        HeaderIndex = 0;
        InsertCommand(GetHeaderLine, kCommandFirstQuery);
        ConvertHEX_2_BIN(GetHeaderLine);
        break;
      case kStateNextFrame:
        strcpy(GetHeaderLine, kQueryTemplate);
        DataLen = static_cast<int16_t>(strlen(GetHeaderLine) / 2);
        DataCount = 0;
        InsertCommand(GetHeaderLine, kCommandNextQuery);
        ConvertHEX_2_BIN(GetHeaderLine);
        break;
      default:  // kStateNextPair: the exchange sends the next two bytes
        break;
    }

    ExchangeBytePair(true);

    if (DataCount < DataLen) {
      NextCommandFromPC = kStateNextPair;  // a reply within the frame is not used
      continue;
    }
    CurrHeader[HeaderIndex] = static_cast<uint8_t>(CD_data);
    ++HeaderIndex;
    if (HeaderIndex < kRecordDigits) {
      NextCommandFromPC = kStateNextFrame;
    } else {
      NextCommandFromPC = kStateQueryDone;
      build_version_text();
      break;
    }
  }

  if (Print_Debug_Msg) clrscr();
  return NextCommandFromPC == kStateQueryDone;
}

void show_versions(const char* version_word) {
  if (Print_Debug_Msg) {
    clrscr();
    UserScreen();
    gotoxy(panel::kTotalChecksum.column, panel::kTotalChecksum.row);
    cprintf("%x", TotalDataCHKSUM);
  }
  const PanelCell& blank = Print_Debug_Msg ? panel::kOldVersion : kNormalBlankLine;
  gotoxy(blank.column, blank.row);
  print_spaces(kOldVersionBlank);

  draw_double_box(kVersionBoxColumn, 4, 7, kVersionBoxWidth);
  gotoxy(kVersionLineColumn, 5);
  cprintf("Old version number %s", VerNum);

  if (Print_Debug_Msg)
    gotoxy(panel::kNewVersion.column, panel::kNewVersion.row);
  else
    gotoxy(kVersionLineColumn, 6);
  // "v106": "1" and "06"; a shorter word gives empty parts.
  size_t length = strlen(version_word);
  tmpch[0] = length >= 2 ? version_word[1] : '\0';
  tmpch[1] = '\0';
  const char* rest = length >= 3 ? version_word + 2 : "";
  cprintf("New version number  %s.%s", tmpch, rest);
}

}  // namespace vulm
