// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/view/program_view.h"

#include <cstdio>

#include "host/view/exit_statuses.h"
#include "vpc/screen_dump.h"

namespace host {
namespace {

// Puts the state of a run into the words an operator reads. The stage text is the base, and the
// live, query and final status lines build on it, adding resends, key prompts or the exit status.
// Everything is read afresh from the machine and the view on each call, and nothing is kept
// between calls. The names here are indexed by the value of Stage, so they must stay in the enum's
// order.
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

bool done(const ProgramView& view) {
  return view.stage() == Stage::kDoneScreen || view.stage() == Stage::kEnded;
}

}  // namespace

// Trailing line ends are passed over first: "a\r\nbc\r\n" has its last text at index 4 and the
// line end before it at 2, which gives "bc". Output of line ends alone gives an empty string.
std::string last_printed_line(const vpc::Machine& m) {
  const std::string& out = m.stdout_text;
  size_t end = out.find_last_not_of("\r\n");
  if (end == std::string::npos) return {};
  size_t start = out.find_last_of("\r\n", end);
  start = start == std::string::npos ? 0 : start + 1;
  return out.substr(start, end - start + 1);
}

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
  // Only the upper bound needs a test, as Stage's underlying type is unsigned.
  return index < kStageCount ? kStageNames[index] : "unknown stage";
}

std::string stage_text(const vpc::Machine& m, const ProgramView& view) {
  // Comes first because the stage and page of a program that is not followed tell nothing.
  if (!view.followed()) return "not followed: " + view.why_not_followed();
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

std::string query_status(const vpc::Machine& m, const ProgramView& view, bool waiting_for_key) {
  std::string text = "query, nothing will be sent: ";
  switch (view.stage()) {
    case Stage::kDriveQuestion:
      return text + "type the drive's number (Esc leaves)";
    case Stage::kConfirmation:
      return text + "the confirmation is answered for you";
    case Stage::kLinkCheck:
    case Stage::kVersionQuery:
      return text + stage_text(m, view) + " (a key stops it)";
    case Stage::kNotDriveScreen:
      return "query, nothing was sent: not a TALMERO drive" +
             std::string(waiting_for_key ? ": press a key" : "");
    default:
      return text + stage_text(m, view) + (waiting_for_key ? ": waiting for a key" : "");
  }
}

std::string final_status(const vpc::Machine& m, const ProgramView& view, int status) {
  // Status and stage must both agree: declining at the confirmation also exits with kExitDone, but
  // then the line names the confirmation and not "done".
  std::string where = status == vulm::kExitDone && done(view) ? "done" : stage_text(m, view);
  return where + ": status " + std::to_string(status);
}

std::string screen_dump(const vpc::Machine& m, const ProgramView& view) {
  return vpc::dump_screen(m, view.console_attribute());
}

}  // namespace host
