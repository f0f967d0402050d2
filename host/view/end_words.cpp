// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/view/end_words.h"

#include <cstdio>

#include "common/regular_file.h"
#include "host/view/exit_statuses.h"
#include "src/exit_status.h"

namespace host {
namespace {

// Which limit ended the run: the virtual one, or the one on the host's
// clock, met while the virtual clock was still short of its own.
std::string time_limit_words(const vpc::Machine& m, const RunFacts& facts) {
  if (m.real_limit_passed())
    return "the real-clock limit of " + std::to_string(m.real_limit_ms()) + " ms passed at " +
           std::to_string(m.clock.now_ms()) + " virtual ms";
  return "the time limit of " + std::to_string(facts.timeout_ms) + " ms ran out";
}

// The acknowledgement polls of a version query after which the program
// shows the not-a-drive screen.
constexpr uint16_t kNotDriveAckPolls = 65535;

// The program's drive error box without its marks: "Invalid Flash ID".
std::string drive_error_words(const ProgramView& view) {
  std::string text = view.drive_error();
  if (text.rfind("!! ", 0) == 0) text.erase(0, 3);
  if (text.size() >= 3 && text.compare(text.size() - 3, 3, " !!") == 0)
    text.resize(text.size() - 3);
  return text;
}

std::string position_words(const ProgramView& view) {
  return "position " + std::to_string(view.chosen_position());
}

// Where the run stood: "at the drive question", "at programming page 3 of 4".
std::string where(const vpc::Machine& m, const ProgramView& view) {
  switch (view.stage()) {
    case Stage::kBeforeFirstScreen:
      if (std::string printed = last_printed_line(m); !printed.empty())
        return "after \"" + printed + "\"";
      return "before the first screen";
    case Stage::kDeviceProbe:
      return "during the device probe";
    case Stage::kDriveQuestion:
      return "at the drive question";
    case Stage::kConfirmation:
      return "at the confirmation";
    case Stage::kLinkCheck:
      return "during the link check";
    case Stage::kVersionQuery:
      return "during the version query";
    case Stage::kPrepass:
      return "after the version query";
    case Stage::kProgramming: {
      char text[64];
      std::snprintf(text, sizeof text, "at programming page %d of %d", view.page(), view.pages());
      return text;
    }
    case Stage::kDoneScreen:
      return "at the done screen";
    case Stage::kNotDriveScreen:
      return "at the not-a-drive screen";
    case Stage::kEnded:
      return "after the done screen";
  }
  return stage_name(view.stage());
}

std::string flashed(const RunFacts& facts) {
  // A drive that said so without taking a final frame (a forced reply).
  if (facts.drive_seen && !facts.committed)
    return "the drive reported the end of programming but committed no flash: it still holds " +
           facts.drive_holds;
  std::string words =
      facts.flashed_version.empty() ? std::string("flashed") : "flashed " + facts.flashed_version;
  words += ": the drive reported the end of programming";
  if (facts.physical) words += "; switch the PC off and on before the drive is used";
  return words;
}

// What reached the drive by the stage the run ended at.
std::string outcome(const ProgramView& view, const RunFacts& facts) {
  const char* none_sent = facts.query ? "nothing was sent" : "no firmware was sent";
  switch (view.stage()) {
    case Stage::kBeforeFirstScreen:
    case Stage::kDeviceProbe:
    case Stage::kDriveQuestion:
    case Stage::kConfirmation:
      return "nothing was read or sent";
    case Stage::kLinkCheck:
    case Stage::kVersionQuery:
      return std::string("no version was read; ") + none_sent;
    case Stage::kPrepass: {
      std::string version = view.drive_version();
      if (version.empty()) return none_sent;
      return (facts.query ? "read the version " : "the drive holds ") + version + "; " + none_sent;
    }
    case Stage::kProgramming:
      if (facts.drive_seen)
        return "the flash was not completed; the drive still holds " + facts.drive_holds;
      return facts.physical ? "the flash was not completed: flash again before the drive is used"
                            : "the flash was not completed";
    case Stage::kDoneScreen:
    case Stage::kEnded:
      return flashed(facts);
    case Stage::kNotDriveScreen:
      return position_words(view) + " is not a TALMERO drive; nothing was sent";
  }
  return none_sent;
}

// "the drive reported an error at ...", "a key stopped the run during ...":
// the event, where it happened, and what reached the drive by then.
std::string at(const vpc::Machine& m, const ProgramView& view, const RunFacts& facts,
               const std::string& event) {
  return event + " " + where(m, view) + ": " + outcome(view, facts);
}

std::string followed_end(const vpc::Machine& m, const ProgramView& view, const RunFacts& facts) {
  Stage stage = view.stage();
  const std::string printed = last_printed_line(m);
  const std::string quoted = printed.empty() ? std::string() : " (\"" + printed + "\")";
  switch (facts.status) {
    case vulm::kExitDone:
      if (facts.end == vpc::EndKind::Query)
        return "read the version " + view.drive_version() + " at " + position_words(view) +
               "; nothing was sent";
      if (stage == Stage::kDriveQuestion)
        return "you left at the drive question: nothing was read or sent";
      if (stage == Stage::kConfirmation)
        return "declined at the confirmation: nothing was read or sent";
      if (stage == Stage::kDoneScreen || stage == Stage::kEnded) return flashed(facts);
      return at(m, view, facts, "the program ended");
    case vulm::kExitUsage:
      return "the program refused its command line" + quoted + ": nothing was read or sent";
    case vulm::kExitFirmwareFile:
      if (stage == Stage::kBeforeFirstScreen)
        return "the program refused the firmware file" + quoted + ": nothing was read or sent";
      return at(m, view, facts, "the firmware file could not be read again");
    case vulm::kExitKeyStop:
      return at(m, view, facts, facts.query ? "a key stopped the query" : "a key stopped the run");
    case vulm::kExitNotDrive:
      // Which wait ran out: the acknowledgement's over the query, or one
      // release wait (a drive that acknowledged and never let go).
      return position_words(view) + " is not a TALMERO drive: " +
             (view.ack_polls() != kNotDriveAckPolls
                  ? "it acknowledged but never released during the version query"
                  : "no answer to the version query") +
             "; nothing was sent";
    case vulm::kExitDriveError: {
      std::string error = drive_error_words(view);
      return at(m, view, facts,
                error.empty() ? std::string("the exchange could not go on safely")
                              : "the drive reported an error (" + error + ")");
    }
    case kStatusTimeout:
      return at(m, view, facts, time_limit_words(m, facts));
    case kStatusNoKeyLeft:
      return at(m, view, facts, facts.keys_ran_out);
    case kStatusInterrupted:
      return at(m, view, facts, "Ctrl-C stopped the run");
    case kStatusOwnError:
      return at(m, view, facts, "the virtual PC stopped the program");
  }
  const ExitStatusEntry* entry = exit_status_entry(facts.status);
  return at(m, view, facts, entry != nullptr ? entry->words : "the program ended");
}

}  // namespace

std::string end_words(const vpc::Machine& m, const ProgramView& view, const RunFacts& facts) {
  if (view.followed()) return followed_end(m, view, facts);
  // A binary not followed may be any program: its statuses are its own,
  // and where it stood is not known.
  std::string stage = stage_text(m, view);
  if (facts.end == vpc::EndKind::Exit || facts.end == vpc::EndKind::Return)
    return "the binary ended by itself (" + stage + ")";
  if (facts.status == kStatusTimeout) return time_limit_words(m, facts) + " (" + stage + ")";
  if (facts.end == vpc::EndKind::KeyWait)
    return std::string(facts.keys_ran_out) + " (" + stage + ")";
  const ExitStatusEntry* entry = exit_status_entry(facts.status);
  return std::string(entry != nullptr ? entry->words : "ended") + " (" + stage + ")";
}

RunFacts physical_run_facts(int status, vpc::EndKind end, bool query,
                            const std::string& firmware_path) {
  RunFacts facts;
  facts.status = status;
  facts.end = end;
  facts.query = query;
  facts.keys_ran_out = "the input ran out";
  facts.physical = true;
  facts.flashed_version = firmware_file_version(firmware_path);
  return facts;
}

void see_virtual_drive(RunFacts& facts, const vpc::Machine& m, const ProgramView& view) {
  if (view.stage() < Stage::kConfirmation) return;  // no drive chosen
  for (const vpc::DriveSummary& d : m.drive_summaries()) {
    if (d.position != view.chosen_position()) continue;
    facts.drive_seen = true;
    // A commit whose saving failed was taken all the same (the end says
    // the state could not be saved).
    facts.committed = d.committed || !d.save_error.empty();
    facts.drive_holds = d.version;
    if (d.committed) facts.flashed_version = d.version;
  }
}

std::string end_line(const char* program, const vpc::Machine& m, const ProgramView& view,
                     const RunFacts& facts) {
  return std::string(program) + ": status " + std::to_string(facts.status) + ": " +
         end_words(m, view, facts);
}

std::string firmware_file_version(const std::string& path) {
  constexpr size_t kHeaderDigits = 16;  // bytes 0-7 of the header line
  vpc::RegularFile file = vpc::RegularFile::open(path);
  char line[kHeaderDigits];
  if (!file.is_open() || file.read(line, kHeaderDigits) != static_cast<ssize_t>(kHeaderDigits))
    return {};
  // Bytes 6-7 hold three BCD digits: "0106" is 1.06.
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(line[13]) || !digit(line[14]) || !digit(line[15])) return {};
  return std::string(1, line[13]) + "." + line[14] + line[15];
}

}  // namespace host
