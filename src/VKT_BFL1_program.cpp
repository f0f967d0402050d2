// SPDX-License-Identifier: GPL-2.0-or-later
// The programming loop: the header frame, every line of the firmware file
// as a data frame, the checksum frame and the final frame, two bytes at a
// time. The drive steers it with its reply after every pair; the loop never
// looks at a frame's length itself.
#include "VKT_BFL1.h"
#include "VKT_BFL1_exchange.h"
#include "VKT_BSCR.h"
#include "drive_reply.h"
#include "exit_status.h"

namespace vulm {
namespace {

enum ProgramState : int16_t {
  kStateResend = 1,
  kStateNextPage = 2,
  kStateStart = 3,
  kStateContinue = 4,
  kStateFinal = 8,
};

enum : int8_t {
  kCommandHeader = 1,
  kCommandFinal = 2,
  kCommandData = 3,
  kCommandChecksum = 6,
};

enum {
  kResendWarningFrom = 5555,
  kProgressRow = 10,
  kProgressCells = 63,  // pages per cell: NumOfPages / 63
};

const char kProgressCell[] = "\xB1";

// The replies that end the run, with their status texts.
struct FatalReply {
  int8_t reply;
  PanelCell cell;
  const char* text;
};
const FatalReply kFatalReplies[] = {
    {kReplyBadHeader, panel::kCdCommand, "!! Invalid Header !!"},
    {kReplyBadCommand, panel::kErrorMessage, "!! Invalid Command !!"},
    {kReplyBadLength, panel::kErrorMessage, "!! Invalid Data Length !!"},
    {kReplyBadFlashId, panel::kErrorMessage, "!! Invalid Flash ID !!"},
};

void show_page_counter() {
  gotoxy(panel::kPageNumber.column, panel::kPageNumber.row);
  cprintf("%d", PageCounter);
}

// State 3: the header frame, at the start and after a bad image checksum.
// The file position stays: pages go on after the last line read.
void start_programming() {
  RunStage = kStageProgramming;
  print_in_panel(panel::kIdle, "Idle", kBlinkingBlue);
  print_in_panel(panel::kPcCommand, "   Vulm command  ", kRed);
  print_in_panel(panel::kCdCommand, "   No Command  ", kRed);
  if (Print_Debug_Msg) show_page_counter();
  ++PageCounter;
  DataCount = 0;
  InsertCommand(HeaderBuf, kCommandHeader);
  ConvertHEX_2_BIN(HeaderBuf);
  print_in_panel(panel::kStatus, "   Programming  ", kBlinkingBlue);
}

// State 1: the same frame again from byte 0, counted over the whole run.
void resend_frame() {
  DataCount = 0;
  ++ResendErrorCounter;
  if (ResendErrorCounter >= kResendWarningFrom) printf("\nReached max resending error count");
}

// One more cell of the progress bar every NumOfPages / 63 pages.
void show_progress() {
  if (Print_Debug_Msg) {
    show_page_counter();
    ++PageCounter;
    return;
  }
  ++PageCounter;
  ++tmpPageCounter;
  if (tmpPageCounter == NumOfPages / kProgressCells) {
    tmpPageCounter = 0;
    ++X_Loc;
    gotoxy(X_Loc, kProgressRow);
    cprintf("%s", kProgressCell);
  }
}

// State 2: the next line as a data frame, or at the end of the file the
// checksum frame (again each time the drive asks past the end).
void next_page() {
  show_progress();
  DataCount = 0;
  // Nearly every line is plain text: its frame is made where it lies in the
  // stream, whose bytes are the piece fgets would give as far as the frame
  // reads (its line feed too, for an odd count, unless a carriage return
  // stands there; then the line is copied as fgets would have given it).
  int count = 0;
  const char* line = read_plain_line(SourceFile, kLineReadLimit, &count);
  if (line != nullptr && (count % 2 == 0 || line[count] == '\n'))
    return ConvertHEX_2_BIN_with_command(line, count + 1, kCommandData);
  int length = 0;
  bool read = line != nullptr;
  if (read) {
    __builtin_memcpy(LineBuf, line, static_cast<size_t>(count));
    LineBuf[count] = '\n';
    LineBuf[count + 1] = '\0';
    length = count + 1;
  } else {
    read = read_line(LineBuf, kLineReadLimit, SourceFile, &length) > 0;
  }
  if (read) {
    InsertCommand(LineBuf, kCommandData);
    ConvertHEX_2_BIN(LineBuf, length);
  } else {
    InsertCommand(FooterBuf0, kCommandChecksum);
    InsertCheckSum(FooterBuf0);
    ConvertHEX_2_BIN(FooterBuf0);
  }
}

// State 8: the final frame.
void final_frame() {
  DataCount = 0;
  InsertCommand(FooterBuf1, kCommandFinal);
  ConvertHEX_2_BIN(FooterBuf1);
}

[[noreturn]] void Done_Programming() {
  RunStage = kStageDoneScreen;
  if (Print_Debug_Msg) {
    print_in_panel(panel::kStatus, "Done Programming", kBlinkingGreen);
    getch();
    RunStage = kStageEnded;
    print_in_panel(panel::kBelowStatus, " ", kWhite);
    clrscr();
  } else {
    DoneProg_SCR();
    RunStage = kStageEnded;
  }
  exit(kExitDone);
}

[[noreturn]] void Drive_Error(const FatalReply& fatal) {
  DriveErrorText = fatal.text;
  print_in_panel(fatal.cell, fatal.text, kBlinkingGreen);
  // The operator of the normal layout sees why the run ended too.
  if (!Print_Debug_Msg) drive_error_box(fatal.text);
  exit(kExitDriveError);
}

// Every reply but 0, which the loop itself takes.
void act_on_reply() {
  switch (CD_data) {
    case kReplyResend:
      print_in_panel(panel::kCdCommand, "   Resend Page   ", kRed);
      NextCommandFromPC = kStateResend;
      return;
    case kReplyNextPage:
      print_in_panel(panel::kCdCommand, "  Send Next Page ", kRed);
      NextCommandFromPC = kStateNextPage;
      return;
    case kReplyBadChecksum:
      print_in_panel(panel::kErrorMessage, "!! Invalid Check Sum !!", kBlinkingGreen);
      NextCommandFromPC = kStateStart;
      return;
    case kReplySendFinal:
      NextCommandFromPC = kStateFinal;
      return;
    case kReplyDone:
      Done_Programming();
    default:
      break;
  }
  for (const FatalReply& fatal : kFatalReplies)
    if (fatal.reply == CD_data) Drive_Error(fatal);
  // Replies 10 to 127 leave the state: its action runs again.
}

}  // namespace

void programming_loop() {
  for (;;) {
    if (kbhit()) return;
    if (NextCommandFromPC != kStateContinue) {
      switch (NextCommandFromPC) {
        case kStateStart:
          start_programming();
          break;
        case kStateResend:
          resend_frame();
          break;
        case kStateNextPage:
          next_page();
          break;
        case kStateFinal:
          final_frame();
          break;
        default:
          break;
      }
    }
    exchange_detail::exchange_byte_pair<false>();  // inline: no call around each pair
    if (CD_data == kReplyContinue) {
      // Reply 0, the next pair of the frame, is nearly every turn: while it
      // lasts the state stays kStateContinue (and CD_data 0), each turn is
      // the key test and the pair alone, and the frame position stays in a
      // register until the run of pairs ends.
      NextCommandFromPC = kStateContinue;
      int16_t count = DataCount;
      int8_t reply;
      do {
        if (kbhit()) {
          DataCount = count;
          return;
        }
        exchange_detail::exchange_byte_pair<false>(count, reply);
      } while (reply == kReplyContinue);
      DataCount = count;
      CD_data = reply;
    }
    act_on_reply();
  }
}

}  // namespace vulm
