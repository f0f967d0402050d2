// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/view/exit_statuses.h"

#include <algorithm>

#include "common/wrapped_text.h"

namespace host {
namespace {

// Keeps one constant table of exit statuses and serves it in four forms: the whole list, the entry
// of one status, the section of a --help text, and a Markdown table. Each function goes straight
// to that table and none keeps state, so they can be called in any order, and a wording changed in
// a row reaches every output that uses it. The short strings here are shared because several help
// columns of a row say the same thing.
constexpr const char* kShortDone = "done, or declined before anything was sent";
constexpr const char* kShortUsage = "command-line error (usage)";
constexpr const char* kShortFirmware = "the firmware file is missing, unreadable or not valid";
constexpr const char* kShortKeyStop = "a key stopped the drive phases";
constexpr const char* kShortNotDrive = "not a TALMERO drive";
constexpr const char* kShortDriveError = "the drive reported an error";
// Used for the first and third help columns of its row only; the middle column speaks of the key
// script instead, as that is where vulm-pc's keys come from.
constexpr const char* kShortPipedInput = "piped input ran out while the program waited for a key";

// Rows are filled by position: status, name, words, the three help texts, then the README text.
// The help texts stand in HostProgram's order (vulm, vulm-pc, vulm-hw), and since all are plain
// strings, two swapped ones would still compile and give a program another's help. A help text
// left out of the inner braces becomes nullptr, which drops the row from that program's help.
// Nothing sorts the rows, so a new one must be placed by hand to keep the ascending order the
// header promises.
const ExitStatusEntry kTable[] = {
    {vulm::kExitDone,
     "done",
     "done: the drive reported the end of programming",
     {kShortDone, kShortDone, kShortDone},
     "the drive reported the end of programming; or the operator declined before anything was "
     "sent (Esc at the drive question, a key other than Y at the confirmation)"},
    {vulm::kExitUsage,
     "usage",
     "command-line error (usage)",
     {kShortUsage, kShortUsage, kShortUsage},
     "command-line error (usage)"},
    {vulm::kExitFirmwareFile,
     "firmware file",
     "the firmware file is missing, unreadable or not valid",
     {kShortFirmware, kShortFirmware, kShortFirmware},
     "the firmware file is missing, cannot be opened or read, or is not a valid firmware file"},
    {vulm::kExitKeyStop,
     "key stop",
     "a key stopped the drive phases; the firmware was not completely sent",
     {kShortKeyStop, kShortKeyStop, kShortKeyStop},
     "a key stopped the drive phases; the firmware was not, or not completely, sent"},
    {vulm::kExitNotDrive,
     "not a drive",
     "not a TALMERO drive: no acknowledgement during the version query",
     {kShortNotDrive, kShortNotDrive, kShortNotDrive},
     "not a TALMERO drive (no acknowledgement, or no release, during the version query)"},
    {vulm::kExitDriveError,
     "drive error",
     "the drive reported an error that ends the run",
     {kShortDriveError, kShortDriveError, kShortDriveError},
     "the drive reported an error that ends the run, or the exchange could not go on safely (a "
     "frame would run past the frame buffer)"},
    {kStatusOwnError,
     "own error",
     "the virtual PC stopped the program",
     {"an error in vulm's own options, machine file or state folder, or a drive another run "
      "holds (nothing ran), or with VULM_COM a BIOS or DOS service the virtual PC does not "
      "provide, a fault of the binary or a crash of the CPU emulator (the message says which)",
      "an error in vulm-pc's own options, machine file, key script or output paths (one that is "
      "an input or a state file included), or a drive another run holds (nothing ran), or with "
      "--com a BIOS or DOS service the virtual PC does not provide, a fault of the binary (an "
      "argument out of range, a CPU exception) or a crash of the CPU emulator (the message names "
      "it "
      "and where the guest was)",
      "an error in its own options, or a check refused (nothing was touched)"},
     "`vulm-pc`, and `vulm` on the virtual PC: an error in the harness's own options, machine "
     "file, key script or output paths (an output that would write over an input, a drive's "
     "state file or another output; a FIFO with no reader), or a drive's state folder that cannot "
     "be used (a state file that is not a regular file, a record file that is not valid, a flash "
     "file of another size than the drive's flash, a folder this user cannot create files in), "
     "or a drive another run holds (the message names its PID): nothing ran, no drive was "
     "flashed; or, running a DOS binary (`vulm.com`), the virtual PC stopped it: a BIOS or DOS "
     "service it does not provide, a fault of the binary (an argument out of range, a CPU "
     "exception; the report says `\"end\": \"stopped\"`), or a "
     "crash of the CPU emulator (the run's outputs are taken away); the message names the "
     "interrupt or the fault and the guest's CS:IP. `vulm-hw`: one of its checks refused "
     "(nothing was touched)"},
    {kStatusOutputError,
     "output error",
     "an output could not be written",
     {"the drive's state could not be saved, or standard output could not be written",
      "the run ended, but the drive's state, an output file or standard output could not be "
      "written (the message names it)",
      "standard output could not be written"},
     "`vulm-pc`: the run ended, but an output file (`--screen`, `--png`, `--trace`, `--report`, "
     "a snapshot) could not be written, flushed or closed, or its reader went away; the message "
     "names the file and the cause. The run itself went on as scripted. `vulm-pc` and `vulm`: "
     "the run ended, but a drive's commit could not be saved (disk full, I/O error); the message "
     "names the file and the cause, the report says `\"committed\": false` with the cause in "
     "`state_error`, and the saved state is the one from before the run. Every program, `mkvrd` "
     "too: standard output could not be written or closed (a full disk, a closed pipe), said on "
     "standard error"},
    {kStatusTimeout,
     "time limit",
     "the time limit ran out",
     {"the run went on for an hour on the real clock, its bound whatever the program does",
      "the time limit (--timeout) ran out, or the one on the host's clock (--real-timeout)",
      nullptr},
     "`vulm-pc`: the time limit (`--timeout`) ran out, or the one on the host's clock "
     "(`--real-timeout`; on the virtual clock by default four times `--timeout` plus 30 s), "
     "which ends a guest that makes the emulator slow; `vulm`: the run went on for an hour on "
     "the real clock, its bound whatever the program does"},
    {kStatusNoKeyLeft,
     "no key left",
     "the program waits for a key",
     {kShortPipedInput, "the program waited for a key and the key script had none left",
      kShortPipedInput},
     "`vulm-pc`: the program waited for a key and the key script had none left; `vulm` and "
     "`vulm-hw` with piped input: the input ran out while the program waited for a key"},
    {kStatusInterrupted,
     "interrupted",
     "Ctrl-C stopped the run",
     {"Ctrl-C", "Ctrl-C in the --tui view", "Ctrl-C"},
     "`vulm` and `vulm-hw` in a terminal, `vulm-pc --tui`: Ctrl-C"},
};

}  // namespace

// The span points at the static table itself, so it stays valid for the whole run and its length
// follows the rows.
std::span<const ExitStatusEntry> exit_statuses() {
  return kTable;
}

// A linear search that returns a pointer into the static table: the caller must not free it, and
// must test it, since a status without a row gives nullptr.
const ExitStatusEntry* exit_status_entry(int status) {
  // The loop variable has to be a reference: with a copy, the returned address would dangle as
  // soon as the function ends.
  for (const ExitStatusEntry& e : kTable)
    if (e.status == status) return &e;
  return nullptr;
}

// Builds one program's section by picking its column from each row and wrapping it behind the
// right-aligned number. Rows keep the table's order.
std::string exit_status_help(HostProgram program) {
  // kIndent equals the width of the prefix built below, 5 columns for the number and 2 blanks
  // after it; change one and the other has to follow.
  constexpr size_t kIndent = 7, kWidth = 80;
  std::string out = "Exit status:";
  for (const ExitStatusEntry& e : kTable) {
    // The enumerator's value is the column index and is not checked, so HostProgram must count
    // from 0 and stay below kHostPrograms.
    const char* said = e.help[static_cast<int>(program)];
    // nullptr means this program never ends with the status, as with vulm-hw and the time limit;
    // the row is left out before the text is used.
    if (said == nullptr) continue;
    std::string number = std::to_string(e.status);
    // Right-aligns the number in 5 columns: 64 gets three blanks before it and 130 gets two, and
    // both prefixes come to 7 characters. The subtraction is unsigned, so a status of more than 5
    // characters would wrap it to a huge count.
    std::string first = std::string(5 - number.size(), ' ') + number + "  ";
    // The line break goes before each entry, not after it, so the heading and the entries are
    // separated without this loop adding a break after the last one.
    out += "\n" + wrap_words(first, said, kIndent, kWidth);
  }
  return out;
}

// Takes every row, whichever programs use it, unlike the help text. The second line of dashes is
// what makes Markdown read the first as a header.
std::string exit_status_markdown() {
  std::string out = "| status | when |\n|---|---|\n";
  // The text goes into its cell unescaped, so a row's README text must hold no line break and no
  // bare vertical bar; either would split the table row.
  for (const ExitStatusEntry& e : kTable)
    out += "| " + std::to_string(e.status) + " | " + e.when + " |\n";
  return out;
}

}  // namespace host
