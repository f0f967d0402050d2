// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/run_stage.h"

#include <cstdio>

#include "VKT_BFL1.h"
#include "host/exit_statuses.h"
#include "platform/console.h"

namespace host {
namespace {

// Puts a run's position into words by matching the text on the virtual screen against the
// program's own state. state() takes that state from the source installed on this thread, else
// from the host build's globals. stage_of makes the stage's name from both, and run_stage,
// live_status and end_line build on it; end_line adds what the exit status means. Nothing is
// remembered between calls, so each answer fits the screen and state at that moment.
thread_local std::function<ProgramState()> g_state_source;

ProgramState state() {
  return g_state_source ? g_state_source() : host_program_state();
}

std::string screen_row(const vpc::Machine& m, int row) {
  std::string text;
  for (int column = 0; column < vulm::kScreenColumns; ++column)
    text += static_cast<char>(m.cell_char(column, row));
  return text;
}

// Looks at one row at a time, so a text that runs over two rows is not found.
bool screen_shows(const vpc::Machine& m, const char* text) {
  for (int row = 0; row < vulm::kScreenRows; ++row)
    if (screen_row(m, row).find(text) != std::string::npos) return true;
  return false;
}

// The drive error box's text ("Invalid Flash ID"), or empty.
std::string drive_error_text(const vpc::Machine& m) {
  for (int row = 0; row < vulm::kScreenRows; ++row) {
    std::string line = screen_row(m, row);
    size_t open = line.find("!! ");
    if (open == std::string::npos) continue;
    size_t close = line.find(" !!", open + 3);
    // With "!! Invalid Flash ID !!" at column 20, the closing mark is at 39 and the text is 39 -
    // 20 - 3 = 16 characters from column 23. A row without the closing mark is passed over.
    if (close != std::string::npos) return line.substr(open + 3, close - open - 3);
  }
  return {};
}

// The last line the program printed before it drew anything, or empty.
std::string last_printed_line(const vpc::Machine& m) {
  const std::string& out = m.stdout_text;
  size_t end = out.find_last_not_of("\r\n");
  if (end == std::string::npos) return {};
  // Searches back from the last character that is no line end: in "ab\r\ncd\r\n" end is 5, the
  // line end before it is at 3, and the line is "cd" from 4.
  size_t start = out.find_last_of("\r\n", end);
  start = start == std::string::npos ? 0 : start + 1;
  return out.substr(start, end - start + 1);
}

bool programming() {
  return state().programming;
}

std::string programming_stage() {
  char text[64];
  ProgramState s = state();
  std::snprintf(text, sizeof text, "programming page %d of %d", s.page, s.pages);
  return text;
}

// The screens the run can end on, in the order that tells them apart.
std::string stage_of(const vpc::Machine& m) {
  // The final screens come first because the firmware file may still be open while they show, and
  // the stage would then read as programming.
  if (screen_shows(m, "Done Programming")) return "done screen";
  if (screen_shows(m, "Not a TALMERO drive")) return "not-a-drive screen";
  if (programming()) return programming_stage();
  ProgramState s = state();
  if (s.drive_offset != 0) return s.next_command == 0 ? "link check" : "version query";
  // The later question is tested first, so it wins when the earlier one's text is still on the
  // screen.
  if (screen_shows(m, "Are you Sure")) return "confirmation";
  if (screen_shows(m, "Enter the Drive number")) return "drive question";
  if (screen_shows(m, "Detecting ATAPI devices")) return "device probe";
  std::string printed = last_printed_line(m);
  if (!printed.empty()) return "after \"" + printed + "\"";
  return "before the first screen";
}

std::string meaning(const vpc::Machine& m, int status, const std::string& stage,
                    uint64_t timeout_ms) {
  char text[96];
  switch (status) {
    case vulm::kExitDone:
      // The diagnostic layout clears the screen once the done key is taken.
      if (stage == "done screen" || programming()) break;
      // Status kExitDone away from the done screen and with no file open means that the operator
      // stopped before programming.
      return "declined at the " + stage + ": nothing was sent";
    case vulm::kExitDriveError:
      // Without a box on the screen the status gets its general words from the table below.
      if (std::string box = drive_error_text(m); !box.empty())
        return "the drive reported an error: " + box;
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

std::string run_stage(const vpc::Machine& m) {
  return stage_of(m);
}

ProgramState host_program_state() {
  ProgramState s;
  s.programming = vulm::SourceFile != nullptr;
  s.page = vulm::PageCounter;
  s.pages = vulm::NumOfPages;
  s.drive_offset = vulm::Drive_OFFSET;
  s.next_command = vulm::NextCommandFromPC;
  s.resends = vulm::ResendErrorCounter;
  return s;
}

// The source in place is saved before it is replaced, and the destructor puts it back. Nested
// sources must therefore end in reverse order, on the thread that made them.
ProgramStateSource::ProgramStateSource(std::function<ProgramState()> source)
    : previous_(std::move(g_state_source)) {
  g_state_source = std::move(source);
}

ProgramStateSource::~ProgramStateSource() {
  g_state_source = std::move(previous_);
}

int program_resends() {
  return state().resends;
}

std::string live_status(const vpc::Machine& m, bool waiting_for_key) {
  std::string stage = stage_of(m);
  // The done screen can show while the file is still open; the count is left out there.
  if (programming() && stage != "done screen") {
    char resends[32];
    int n = state().resends;
    std::snprintf(resends, sizeof resends, ", %d resend%s", n, n == 1 ? "" : "s");
    stage += resends;
  }
  if (waiting_for_key) stage += ": waiting for a key";
  return stage;
}

std::string end_line(const vpc::Machine& m, int status, vpc::EndKind end, uint64_t timeout_ms) {
  std::string stage = stage_of(m);
  std::string line = "vulm-pc: status " + std::to_string(status) + ": ";
  std::string what = meaning(m, status, stage, timeout_ms);
  // Tested before the status, so a run that lacks a key names its stage even with status 0.
  // Otherwise only a status 0 without a timeout leaves the stage out.
  if (end == vpc::EndKind::KeyWait)
    return line + what + " (" + stage + ") and the key script has none left";
  if (status == 0 && end != vpc::EndKind::Timeout) return line + what;
  return line + what + " (" + stage + ")";
}

}  // namespace host
