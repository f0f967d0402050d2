// SPDX-License-Identifier: GPL-2.0-or-later
// What the end of a run means for the operator, and what to do: the words
// both boot media show when the program ended (the Linux medium after
// vulm-hw, the starter after VULM.COM). '\n' breaks a line.
#pragma once

#include "host/view/exit_statuses.h"
#include "src/exit_status.h"

namespace host {

struct EndWords {
  int status;
  const char* flash;  // after a flash run
  const char* query;  // after a version query (the Linux medium's Q)
  bool vulm_hw_only;  // a status of vulm-hw's own, never VULM.COM's
};

inline constexpr EndWords kEndWords[] = {
    {vulm::kExitDone,
     "the drive was flashed, or you declined before anything was sent\n"
     "(the screen above showed which). After a flash, restart the PC.",
     "the version was read (above); nothing was sent.", false},
    {vulm::kExitUsage, "the firmware file was refused (the message above says why).",
     "the firmware file was refused (the message above says why).", false},
    {vulm::kExitFirmwareFile, "the firmware file was refused (the message above says why).",
     "the firmware file was refused (the message above says why).", false},
    {vulm::kExitKeyStop,
     "a key stopped the run: the firmware was not, or not completely,\n"
     "sent. Flash again before the drive is used.",
     "a key stopped the query; nothing was sent.", false},
    {vulm::kExitNotDrive,
     "not a TALMERO drive: the chosen position gave no answer to the\n"
     "version query. Nothing was sent. Choose the drive's position.",
     "not a TALMERO drive: the chosen position gave no answer to the\n"
     "version query. Nothing was sent. Choose the drive's position.",
     false},
    {vulm::kExitDriveError, "the drive reported an error: the flash did not complete. Flash again.",
     "the drive reported an error: the flash did not complete. Flash again.", false},
    {kStatusOwnError, "vulm-hw refused to start (its message is above).",
     "vulm-hw refused to start (its message is above).", true},
    {kStatusInterrupted, "Ctrl-C stopped it.", "Ctrl-C stopped it.", true},
};

inline constexpr char kEndWordsOther[] = "it did not end as vulm does.";

}  // namespace host
