// SPDX-License-Identifier: GPL-2.0-or-later
// Booting the virtual PC from a medium (vulm-pc --boot): the BIOS of
// vpc/boot_services.h on the virtual PC's CPU, the medium's first sector at
// 0000:7C00, no DOS. The medium's own code takes it from there; the run
// follows the DOS program that code starts at 1000:0100 (vulm.com, in the
// same segment as --com loads it) from its first instruction to its exit
// through int 21h AH=4Ch: only then does the trace record and are the key
// waits dumped, and the program's variables are read through its map when
// it is the binary named for it. The run ends when the guest waits for a key
// that is not coming or restarts the PC; once the program has exited, its
// status is the run's.
#pragma once

#include <functional>
#include <optional>

#include "host/cpu/com_run.h"
#include "vpc/boot_disk.h"
#include "vpc/machine.h"

namespace host {

struct BootRunOptions {
  // Installed from the program's first instruction to its exit.
  vpc::Trace* trace = nullptr;
  // Told when the program starts (true: its bytes are those of the binary
  // named for it) and when it has exited.
  std::function<void(bool known)> program_started;
  std::function<void()> program_ended;
  ServicesChange* services_change = nullptr;  // a test's, or none
};

// Runs from power-on on m, which must be fresh. com, when given, is the
// binary the medium is expected to start. Never throws for anything the
// guest does.
RunOutcome run_boot(vpc::Machine& m, const vpc::BootDisk& disk, const std::optional<ComImage>& com,
                    const BootRunOptions& options);

}  // namespace host
