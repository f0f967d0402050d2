// SPDX-License-Identifier: GPL-2.0-or-later
// VKT_BFL1: main, the drive protocol phases and the frame routines, with the
// state they share for the whole run.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

namespace vulm {

// ---- The eight IDE positions ------------------------------------------------
struct DrivePosition {
  uint16_t base;        // Drive_OFFSET
  uint16_t drive_head;  // DriveSelect, base + 6
  uint16_t select;      // Master_Slave_opt: 0xA0 device 0, 0xB0 device 1
};
enum { kDrivePositions = 8 };
extern const DrivePosition DrivePositions[kDrivePositions];
extern const char* const DriveLocation[kDrivePositions];

// ---- Buffers ------------------------------------------------------------------
enum {
  kBinBufSize = 222,     // the largest frame
  kLineBufSize = 305,    // a firmware line with room to spare
  kLineReadLimit = 300,  // fgets limit: at most 299 characters
};
extern unsigned char BinBuf[kBinBufSize];
extern char HeaderBuf[kLineBufSize];
extern char FooterBuf0[kLineBufSize];
extern char FooterBuf1[kLineBufSize];
extern char LineBuf[kLineBufSize];

// ---- Run state --------------------------------------------------------------
extern int8_t Print_Debug_Msg;  // nonzero: diagnostic layout
extern int16_t NumOfPages;
extern int16_t Drive2_B_upgraded;
extern uint16_t Drive_OFFSET;
extern uint16_t DriveSelect;
extern uint16_t Master_Slave_opt;
extern int16_t NextCommandFromPC;
extern int16_t DataCount;
extern int8_t CD_data;
extern uint16_t TotalDataCHKSUM;
extern TextFile* SourceFile;
// The image checksum as the firmware file check found it, so that the
// pre-pass need not add the page lines up a second time.
extern bool image_sum_known;
extern uint16_t known_image_sum;
extern char firmware_name[];  // the first word and ".vrd" ("string" of the run)

// Where the run stands, for whoever watches it (the harness's status row
// and end line); the program itself never reads it. A drive phase becomes
// the stage once it sends its first frame, so a key that stops the phases
// leaves the stage at the one it stopped.
enum RunStageValue : uint8_t {
  kStageStart = 0,  // before the first screen
  kStageDeviceProbe = 1,
  kStageDriveQuestion = 2,
  kStageConfirmation = 3,
  kStageLinkCheck = 4,
  kStageVersionQuery = 5,
  kStagePrepass = 6,
  kStageProgramming = 7,
  kStageDoneScreen = 8,
  kStageNotDriveScreen = 9,
  kStageEnded = 10,  // the done screen's key is taken
};
extern volatile uint8_t RunStage;
// The drive error that ended the run ("!! Invalid Flash ID !!"), or null.
extern const char* volatile DriveErrorText;
// The drive's version as the version query read it (digits 29, 30 and 31
// of its record) and the version display shows it: " d.dd"; empty until
// the query's last frame is answered.
enum { kVerNumSize = 6 };
extern char VerNum[kVerNumSize];

extern int16_t counter_IRQ;
extern int16_t L_counter;
extern int16_t ResendErrorCounter;
extern int16_t PageCounter;
extern int16_t tmpPageCounter;
extern int8_t X_Loc;
extern int16_t ChkSumCnv_M;
extern int16_t Flag_M;

// ---- Routines -----------------------------------------------------------------
// main's step 1: every module back to its program-start state.
void program_start();
int main(int argc, char** argv);

// Frames (VKT_BFL1_frame.cpp).
void InsertCommand(char* DataBuf, int8_t Command);
void InsertCheckSum(char* FooterBuf);
void ConvertHEX_2_BIN(const char* LineBufOrg);
// The same for a text whose strlen is known.
void ConvertHEX_2_BIN(const char* LineBufOrg, int LineLen);
// The frame InsertCommand and ConvertHEX_2_BIN make of a copy of the text
// (LineLen characters), made from the text where it lies: the command
// digit's byte is set after the conversion, and its word in the checksum.
void ConvertHEX_2_BIN_with_command(const char* LineBufOrg, int LineLen, int8_t Command);
// The digit rule and the payload sum (VKT_BFL1_sum.cpp).
// The digit rule, looked up, so that converting a line takes no branch on
// its digits; the table also holds each value times 16 for a pair's high
// digit.
using DigitTable = DigitValues;
extern const DigitTable kDigitTable;
inline int8_t digit_value(char c) {
  return kDigitTable.value[static_cast<unsigned char>(c)];
}
uint16_t payload_sum(const char* Line);  // ChkSumCnv_M of one line
// The checksum pre-pass over the firmware file; leaves SourceFile open at 0.
void checksum_prepass();

// Byte exchange (VKT_BFL1_exchange.cpp).
void open_phase();  // 1 to the sector count register
// One exchange body for each watch setting, so that a caller's constant
// watch costs no argument and no test on the path of every pair.
void exchange_byte_pair_watched();
void exchange_byte_pair_unwatched();
inline void ExchangeBytePair(bool watch) {
  if (watch)
    exchange_byte_pair_watched();
  else
    exchange_byte_pair_unwatched();
}
[[noreturn]] void NotDrive_SCR();

// Phases.
void link_check();                             // VKT_BFL1_link.cpp
bool query_drive_version();                    // VKT_BFL1_query.cpp; false: a key stopped it
void show_versions(const char* version_word);  // VKT_BFL1_query.cpp
void programming_loop();                       // VKT_BFL1_program.cpp; returns on a key
void reset_frames();                           // program-start state of each file
void reset_exchange();
void reset_query();

}  // namespace vulm
