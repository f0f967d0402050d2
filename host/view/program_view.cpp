// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/view/program_view.h"

#include <cstdio>

#include "host/view/exit_statuses.h"
#include "vpc/screen_dump.h"

namespace host {
namespace {

// The acknowledgement polls of a version query after which the program
// shows the not-a-drive screen.
constexpr uint16_t kNotDriveAckPolls = 65535;

constexpr const char* kStageNames[kStageCount] = {
    "before the first screen",
    "device probe",
    "drive question",
    "confirmation",
    "link check",
    "version query",
    "pre-pass",
    "programming",
    "done screen",
    "not-a-drive screen",
    "ended",
};

// The last line the program printed before it drew anything, or empty.
std::string last_printed_line(const vpc::Machine& m) {
  const std::string& out = m.stdout_text;
  size_t end = out.find_last_not_of("\r\n");
  if (end == std::string::npos) return {};
  size_t start = out.find_last_of("\r\n", end);
  start = start == std::string::npos ? 0 : start + 1;
  return out.substr(start, end - start + 1);
}

// The program's drive error box without its marks: "Invalid Flash ID".
std::string drive_error_words(const ProgramView& view) {
  std::string text = view.drive_error();
  if (text.rfind("!! ", 0) == 0) text.erase(0, 3);
  if (text.size() >= 3 && text.compare(text.size() - 3, 3, " !!") == 0)
    text.resize(text.size() - 3);
  return text;
}

bool done(const ProgramView& view) {
  return view.stage() == Stage::kDoneScreen || view.stage() == Stage::kEnded;
}

std::string meaning(const ProgramView& view, int status, const std::string& stage,
                    uint64_t timeout_ms) {
  char text[96];
  switch (status) {
    case vulm::kExitDone:
      if (done(view)) break;
      // Before any screen the operator declined nothing: the program ended.
      if (view.stage() == Stage::kBeforeFirstScreen)
        return "the program ended " + stage + ": nothing was sent";
      return "declined at the " + stage + ": nothing was sent";
    case vulm::kExitNotDrive:
      // Which wait ran out: the acknowledgement's over the query, or one
      // release wait (a drive that acknowledged and never let go).
      if (view.ack_polls() != kNotDriveAckPolls)
        return "not a TALMERO drive: acknowledged but never released during the version query";
      break;
    case vulm::kExitDriveError:
      if (std::string words = drive_error_words(view); !words.empty())
        return "the drive reported an error: " + words;
      break;
    case kStatusTimeout:
      std::snprintf(text, sizeof text, "the time limit of %llu ms ran out",
                    static_cast<unsigned long long>(timeout_ms));
      return text;
  }
  // A run ends with kStatusOwnError only when the virtual PC stopped the
  // DOS binary (a service it lacks).
  const ExitStatusEntry* entry = exit_status_entry(status);
  return entry != nullptr ? entry->words : "ended";
}

}  // namespace

std::string version_in_text(const char (&text)[kVersionTextSize]) {
  // The record's digits are the leading hex digits of its bytes.
  auto digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (text[0] != ' ' || !digit(text[1]) || text[2] != '.' || !digit(text[3]) || !digit(text[4]) ||
      text[5] != '\0')
    return {};
  return std::string(text + 1, 4);
}

const char* stage_name(Stage stage) {
  int index = static_cast<int>(stage);
  return index < kStageCount ? kStageNames[index] : "unknown stage";
}

std::string stage_text(const vpc::Machine& m, const ProgramView& view) {
  if (!view.followed()) return "not followed: the binary has no map file";
  Stage stage = view.stage();
  if (stage == Stage::kProgramming) {
    char text[64];
    std::snprintf(text, sizeof text, "programming page %d of %d", view.page(), view.pages());
    return text;
  }
  if (stage == Stage::kBeforeFirstScreen) {
    if (std::string printed = last_printed_line(m); !printed.empty())
      return "after \"" + printed + "\"";
  }
  return stage_name(stage);
}

std::string live_status(const vpc::Machine& m, const ProgramView& view, bool waiting_for_key,
                        uint64_t resends) {
  std::string status = stage_text(m, view);
  if (view.stage() == Stage::kProgramming)
    status += ", " + std::to_string(resends) + (resends == 1 ? " resend" : " resends");
  if (waiting_for_key) status += ": waiting for a key";
  return status;
}

std::string final_status(const vpc::Machine& m, const ProgramView& view, int status) {
  std::string where = status == vulm::kExitDone && done(view) ? "done" : stage_text(m, view);
  return where + ": status " + std::to_string(status);
}

std::string end_line(const vpc::Machine& m, const ProgramView& view, int status, vpc::EndKind end,
                     uint64_t timeout_ms) {
  std::string stage = stage_text(m, view);
  std::string line = "vulm-pc: status " + std::to_string(status) + ": ";
  // A binary not followed may be any program: its statuses are its own.
  if (!view.followed() && (end == vpc::EndKind::Exit || end == vpc::EndKind::Return))
    return line + "the binary ended by itself (" + stage + ")";
  std::string what = meaning(view, status, stage, timeout_ms);
  if (end == vpc::EndKind::Timeout && m.real_limit_passed())
    what = "the real-clock limit of " + std::to_string(m.real_limit_ms()) + " ms passed at " +
           std::to_string(m.clock.now_ms()) + " virtual ms";
  if (end == vpc::EndKind::KeyWait)
    return line + what + " (" + stage + ") and the key script has none left";
  if (status == vulm::kExitDone && end != vpc::EndKind::Timeout) return line + what;
  return line + what + " (" + stage + ")";
}

std::string screen_dump(const vpc::Machine& m, const ProgramView& view) {
  return vpc::dump_screen(m, view.console_attribute());
}

}  // namespace host
