// SPDX-License-Identifier: GPL-2.0-or-later
// How a run ended, in an operator's words, made from what the run did: the
// program's stage and the drive's version as its view reads them, the
// drive question's answer, and what the tool around the program knows (a
// read-only look, the version the firmware file carries). Each end names
// the one thing that happened, never a choice between two: vulm-pc's and
// vulm-hw's last lines, and through vulm-hw the boot medium's, are made
// here.
#pragma once

#include <cstdint>
#include <string>

#include "host/view/program_view.h"
#include "vpc/machine.h"

namespace host {

struct RunFacts {
  int status = 0;  // the program's, or the one the machine ended the run with
  vpc::EndKind end = vpc::EndKind::Exit;
  // A read-only look (--query): its run ends before the programming
  // phase's first write.
  bool query = false;
  // The version the run gave the drive ("1.07"), as its firmware file
  // carries it; empty when not known.
  std::string flashed_version;
  // The chosen drive, where the tool sees into it (a virtual TALMERO
  // drive): whether a final frame committed its flash in this run, and the
  // version it holds at the end.
  bool drive_seen = false;
  bool committed = false;
  std::string drive_holds;
  uint64_t timeout_ms = 0;
  // What ran out when the program waited for a key and none came.
  const char* keys_ran_out = "the key script ran out";
  // A physical PC's drive: the words add what the operator does next.
  bool physical = false;
};

// What vulm-hw knows of a run on the PC's own channels: keys from the
// terminal (or piped input), a physical drive whose record it cannot see,
// and the version its firmware file carries.
RunFacts physical_run_facts(int status, vpc::EndKind end, bool query,
                            const std::string& firmware_path);

// What the chosen drive's own record tells, where it is a virtual TALMERO
// drive of m: drive_seen, committed, drive_holds, and the version it took.
void see_virtual_drive(RunFacts& facts, const vpc::Machine& m, const ProgramView& view);

// "you left at the drive question: nothing was read or sent", "flashed
// 1.07: the drive reported the end of programming", ...
std::string end_words(const vpc::Machine& m, const ProgramView& view, const RunFacts& facts);

// A tool's last line: "vulm-pc: status 0: declined at the confirmation:
// nothing was read or sent".
std::string end_line(const char* program, const vpc::Machine& m, const ProgramView& view,
                     const RunFacts& facts);

// The version a firmware file's header line carries (its bytes 6-7, three
// BCD digits: "1.06"), or empty when the file has no such line. Reads a
// regular file only, and only its start.
std::string firmware_file_version(const std::string& path);

}  // namespace host
