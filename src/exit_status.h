// SPDX-License-Identifier: GPL-2.0-or-later
// Exit statuses of vulm. The operator's own choices before anything is sent
// and the end of programming are 0; every failure has a status of its own.
#pragma once

namespace vulm {

enum ExitStatus {
  kExitDone = 0,          // programmed, or the operator declined before anything was sent
  kExitUsage = 1,         // command-line error
  kExitFirmwareFile = 2,  // the firmware file is missing, unreadable or invalid
  kExitKeyStop = 3,       // a key stopped the drive phases
  kExitNotDrive = 4,      // no acknowledgement during the version query
  kExitDriveError = 5,    // the drive reported an error, or a frame would overrun BinBuf
};

}  // namespace vulm
