// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the starter's words for each status VULM.COM can end with, as
// nasm source, from the one table of exit statuses (host/view/
// exit_statuses.h): vulm-hw's own words for them, which the Linux medium's
// program gives, so both media say the same.
//   end_words  db COUNT
//              db STATUS, `words`, 0     (COUNT times)
//   end_words_other db `words`, 0
#include <cstdio>
#include <string>

#include "host/view/exit_statuses.h"
#include "src/exit_status.h"

namespace {

std::string nasm_text(const char* text) {
  std::string out = "`";
  for (const char* c = text; *c; ++c) {
    if (*c == '\\' || *c == '`') out += '\\';
    out += *c;
  }
  return out + "`";
}

// The statuses of the program itself: the run's end, never the tools'.
bool programs_own(int status) {
  return status >= vulm::kExitDone && status <= vulm::kExitDriveError;
}

}  // namespace

int main() {
  int count = 0;
  for (const host::ExitStatusEntry& e : host::exit_statuses())
    if (programs_own(e.status)) ++count;
  std::printf("; Generated from host/view/exit_statuses.h: edit that table, not this file.\n");
  std::printf("end_words db %d\n", count);
  for (const host::ExitStatusEntry& e : host::exit_statuses())
    if (programs_own(e.status))
      std::printf("  db %d, %s, 0\n", e.status,
                  nasm_text(e.help[static_cast<int>(host::HostProgram::kVulmHw)]).c_str());
  std::printf("end_words_other db %s, 0\n", nasm_text("it did not end as vulm does").c_str());
  return 0;
}
