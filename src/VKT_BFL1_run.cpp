// SPDX-License-Identifier: GPL-2.0-or-later
// main: the command line, the firmware file checks, the operator's choice of
// drive, and the drive phases in their fixed order.
#include "VKT_BFL1.h"
#include "VKT_BHRD.h"
#include "VKT_BINT.h"
#include "VKT_BPRT.h"
#include "VKT_BSCR.h"
#include "exit_status.h"
#include "firmware_check.h"

namespace vulm {

const DrivePosition DrivePositions[kDrivePositions] = {
    {0x1F0, 0x1F6, 0xA0}, {0x1F0, 0x1F6, 0xB0}, {0x170, 0x176, 0xA0}, {0x170, 0x176, 0xB0},
    {0x1E8, 0x1EE, 0xA0}, {0x1E8, 0x1EE, 0xB0}, {0x168, 0x16E, 0xA0}, {0x168, 0x16E, 0xB0},
};
const char* const DriveLocation[kDrivePositions] = {
    "Primary Master", "Primary Slave", "Secondary Master", "Secondary Slave",
    "3rd Master",     "3rd Slave",     "4th Master",       "4th Slave",
};

// A DOS command line holds at most 127 characters, so the name fits.
enum { kNameSize = 132 };
char firmware_name[kNameSize];

int8_t Print_Debug_Msg;
int16_t NumOfPages;
int16_t Drive2_B_upgraded;
uint16_t Drive_OFFSET;
uint16_t DriveSelect;
uint16_t Master_Slave_opt;
int16_t NextCommandFromPC;
TextFile* SourceFile;
volatile uint8_t RunStage;
const char* volatile DriveErrorText;

int16_t counter_IRQ;
int16_t L_counter;
int16_t ResendErrorCounter;
int16_t PageCounter;
int16_t tmpPageCounter;
int8_t X_Loc;

namespace {

const char kUsage[] = "\nUsage: vulm v[version_number] ";

[[noreturn]] void usage_error(bool too_many) {
  if (too_many) printf("\nToo many arguments");
  printf("%s", kUsage);
  exit(kExitUsage);
}

// The firmware file: it opens as a text stream and as a handle, its length
// gives the page count, and its content may be sent at all.
void check_firmware_argument(const char* version_word) {
  if (strlen(version_word) + 5 > kNameSize) {
    // No DOS file has such a name; never open a shortened one instead.
    printf("\nError while opening file %s.vrd - will exit to DOS", version_word);
    getch();
    exit(kExitFirmwareFile);
  }
  strcpy(firmware_name, version_word);
  strcat(firmware_name, ".vrd");

  TextFile* stream = fopen(firmware_name, "rt");
  if (stream == nullptr) {
    printf("\nError while opening file %s - will exit to DOS", firmware_name);
    getch();
    exit(kExitFirmwareFile);
  }
  fclose(stream);

  int handle = open(firmware_name, kReadOnly);
  if (handle == -1) {
    printf("Error opening the file %s", firmware_name);
    exit(kExitFirmwareFile);
  }
  NumOfPages = static_cast<int16_t>(filelength(handle) / 280);
  close(handle);

  FirmwareProblem problem;
  if (!check_firmware_file(firmware_name, &problem, &known_image_sum)) {
    printf("\nInvalid firmware file %s, line %d: %s", firmware_name, problem.line, problem.reason);
    exit(kExitFirmwareFile);
  }
  image_sum_known = true;
}

}  // namespace

void program_start() {
  close_all_streams();
  firmware_name[0] = '\0';
  Print_Debug_Msg = 0;
  NumOfPages = 0;
  Drive2_B_upgraded = 0;
  Drive_OFFSET = DriveSelect = Master_Slave_opt = 0;
  NextCommandFromPC = 0;
  SourceFile = nullptr;
  RunStage = kStageStart;
  DriveErrorText = nullptr;
  counter_IRQ = 0;
  L_counter = 0;
  ResendErrorCounter = 0;
  PageCounter = 0;
  tmpPageCounter = 0;
  X_Loc = 9;
  VKT_BPRT_Start();
  VKT_BHRD_Start();
  VKT_BINT_Start();
  reset_frames();
  reset_exchange();
  reset_query();
}

int main(int argc, char** argv) {
  program_start();

  if (argc != 2 && argc != 3) usage_error(false);
  Print_Debug_Msg = 0;
  if (argc == 3) {
    if (strcmp(argv[2], "dbg") != 0 && strcmp(argv[2], "DBG") != 0) usage_error(true);
    Print_Debug_Msg = 1;
  }

  check_firmware_argument(argv[1]);

  // The operator chooses the drive and confirms.
  clrscr();
  init_dprint();
  NewScreen_PRT();
  RunStage = kStageDeviceProbe;
  CheckIDE_Devices();
  RunStage = kStageDriveQuestion;
  Drive2_B_upgraded = SelectATAPI_Device();
  NewScreen_PRT();
  RunStage = kStageConfirmation;
  MakeSure_SCR();
  int ans = getch();
  if (ans != 'Y' && ans != 'y') exit(kExitDone);

  const DrivePosition& chosen = DrivePositions[Drive2_B_upgraded];
  Drive_OFFSET = chosen.base;
  DriveSelect = chosen.drive_head;
  Master_Slave_opt = chosen.select;
  NewScreen_PRT();

  // From here on a waiting key stops the drive phases; it is never taken.
  RunStage = kStageLinkCheck;
  link_check();
  if (query_drive_version()) RunStage = kStagePrepass;
  NextCommandFromPC = 3;
  checksum_prepass();
  show_versions(argv[1]);

  open_phase();
  NextCommandFromPC = 3;
  tmpPageCounter = 0;
  programming_loop();

  fclose(SourceFile);
  SourceFile = nullptr;
  Old_IDE_Interrupt();
  return kExitKeyStop;
}

}  // namespace vulm
