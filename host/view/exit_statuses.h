// SPDX-License-Identifier: GPL-2.0-or-later
// Every exit status of vulm, vulm-pc and vulm-hw, each once, with its name
// and what it means. The program's own statuses are its own
// (src/exit_status.h), the ends of a run that the machine makes are the
// machine's (vpc/machine.h), a failed output is every program's
// (common/standard_output.h), and the host programs' own are here; the table
// below names them all. The end line, each program's --help and the
// README's table are made from it.
#pragma once

#include <span>
#include <string>

#include "common/standard_output.h"
#include "src/exit_status.h"
#include "vpc/machine.h"

namespace host {

// The host programs' own statuses, apart from every status of the program
// (sysexits' EX_USAGE, and the shell's 128 + SIGINT), and standard
// output's kStatusOutputError (EX_IOERR).
inline constexpr int kStatusOwnError = 64;
inline constexpr int kStatusInterrupted = 130;
using vpc::kStatusNoKeyLeft;
using vpc::kStatusTimeout;

enum class HostProgram { kVulm, kVulmPc, kVulmHw };
inline constexpr int kHostPrograms = 3;

struct ExitStatusEntry {
  int status;
  const char* name;  // "key stop"
  // What the end line says of it, where the run adds nothing of its own.
  const char* words;
  // What each program's --help says (vulm, vulm-pc, vulm-hw); nullptr for a
  // program that never ends with it.
  const char* help[kHostPrograms];
  // The README's row (Markdown).
  const char* when;
};

// In ascending order of status.
std::span<const ExitStatusEntry> exit_statuses();
// The entry of a status, or nullptr.
const ExitStatusEntry* exit_status_entry(int status);

// A --help text's section: "Exit status:" and one status a line, wrapped
// within 80 columns.
std::string exit_status_help(HostProgram program);
// The README's table, header included.
std::string exit_status_markdown();

}  // namespace host
