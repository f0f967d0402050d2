// SPDX-License-Identifier: GPL-2.0-or-later
// The one table of exit statuses: each status once, and every text that
// lists them (the three programs' --help, the README's table) made from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "host/view/exit_statuses.h"
#include "tests/support/test_support.h"

namespace {

std::string output_of(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

TEST(ExitStatuses, EachStatusOnceWithItsWords) {
  std::set<int> seen;
  int previous = -1;
  for (const host::ExitStatusEntry& e : host::exit_statuses()) {
    SCOPED_TRACE(e.status);
    EXPECT_GT(e.status, previous);  // ascending, so each once
    previous = e.status;
    seen.insert(e.status);
    EXPECT_NE(std::string(e.name), "");
    EXPECT_NE(std::string(e.words), "");
    EXPECT_NE(std::string(e.when), "");
    EXPECT_EQ(host::exit_status_entry(e.status), &e);
    // Every host program can end with the program's own statuses.
    if (e.status <= vulm::kExitDriveError) {
      for (const char* said : e.help) EXPECT_NE(said, nullptr);
    }
  }
  // The program's own, the machine's ends of a run, the host programs' own.
  EXPECT_EQ(seen,
            (std::set<int>{vulm::kExitDone, vulm::kExitUsage, vulm::kExitFirmwareFile,
                           vulm::kExitKeyStop, vulm::kExitNotDrive, vulm::kExitDriveError,
                           host::kStatusOwnError, host::kStatusOutputError, vpc::kStatusTimeout,
                           vpc::kStatusNoKeyLeft, host::kStatusInterrupted}));
  EXPECT_EQ(host::exit_status_entry(7), nullptr);
}

TEST(ExitStatuses, EachHelpListsTheStatusesOfItsProgram) {
  const struct {
    const char* program;
    host::HostProgram which;
    std::set<int> statuses;
  } cases[] = {
      {"vulm", host::HostProgram::kVulm, {0, 1, 2, 3, 4, 5, 64, 74, 124, 125, 130}},
      {"vulm-pc", host::HostProgram::kVulmPc, {0, 1, 2, 3, 4, 5, 64, 74, 124, 125, 130}},
      {"vulm-hw", host::HostProgram::kVulmHw, {0, 1, 2, 3, 4, 5, 64, 74, 125, 130}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    std::string section = host::exit_status_help(c.which);
    std::string help = output_of(std::string(VULM_BINARY_DIR) + "/" + c.program + " --help");
    EXPECT_NE(help.find("\n\n" + section + "\n"), std::string::npos) << help;
    std::set<int> listed;
    for (const host::ExitStatusEntry& e : host::exit_statuses())
      if (e.help[static_cast<int>(c.which)] != nullptr) listed.insert(e.status);
    EXPECT_EQ(listed, c.statuses);
    // The help's own lines stay within 80 columns.
    size_t start = 0;
    while (start < section.size()) {
      size_t end = section.find('\n', start);
      if (end == std::string::npos) end = section.size();
      EXPECT_LE(end - start, 80u) << section.substr(start, end - start);
      start = end + 1;
    }
  }
}

TEST(ExitStatuses, TheReadmeTableIsTheTable) {
  std::string readme = testing_support::read_file(std::string(VULM_SOURCE_DIR) + "/README.md");
  std::string table = host::exit_status_markdown();
  size_t at = readme.find("\n| status | when |\n");
  ASSERT_NE(at, std::string::npos);
  // The whole table, up to the blank line after it.
  size_t end = readme.find("\n\n", at + 1);
  EXPECT_EQ(readme.substr(at + 1, end - at), table);
}

}  // namespace
