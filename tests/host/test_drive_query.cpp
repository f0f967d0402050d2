// SPDX-License-Identifier: GPL-2.0-or-later
// The read-only look at a drive (vulm-pc --query, --position): the version
// the drive holds is read and printed, and nothing of the programming phase
// reaches the drive: its trace is the flash's own, cut just before the
// phase opening, for the host build and for vulm.com alike.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/view/program_view.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::trace_lines;

const std::string kExamples = std::string(VULM_SOURCE_DIR) + "/examples";

struct Command {
  int status;
  std::string out, err;
};

Command vulm_pc(const TempDir& dir, const std::string& args) {
  std::string cmd = std::string(VULM_BINARY_DIR) + "/vulm-pc " + args + " >" + dir.str() +
                    "/stdout.txt 2>" + dir.str() + "/stderr.txt";
  int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, dir.read("stdout.txt"), dir.read("stderr.txt")};
}

std::vector<std::string> lines(const std::string& text) {
  return trace_lines(text);
}

const char kAdvice[] = "The drive's flash loader stays awake after the query.";

// The flash's trace, and the query's with the same program: the query's is
// the flash's up to the version query's last read, and the flash's next
// event is the phase opening (1 to sector count of the secondary channel),
// so no byte of the programming phase was written.
void expect_query_is_the_flash_cut_before_programming(const std::string& program) {
  TempDir dir;
  const std::string d = dir.str();
  Command flash = vulm_pc(dir, program + "--dir " + kExamples + " --state " + d +
                                   "/flashed --keys '2 y x@100000000' --timeout 200000000 "
                                   "--quiet --trace " +
                                   d + "/flash.trace -- v106");
  ASSERT_EQ(flash.status, 0) << flash.err;
  Command query = vulm_pc(dir, program + "--dir " + kExamples + " --state " + d +
                                   "/queried --query --position 2 --report " + d +
                                   "/r.json --trace " + d + "/query.trace -- v106");
  EXPECT_EQ(query.status, 0) << query.err;
  EXPECT_EQ(query.out.substr(query.out.find("position 2:")),
            "position 2: TALMERO drive, firmware 1.05; nothing was sent\n" + std::string(kAdvice) +
                query.out.substr(query.out.find(kAdvice) + sizeof kAdvice - 1));
  EXPECT_EQ(query.err,
            "vulm-pc: status 0: read the version 1.05 at position 2; nothing was sent\n");

  std::vector<std::string> full = lines(read_file(dir.path() / "flash.trace"));
  std::vector<std::string> cut = lines(read_file(dir.path() / "query.trace"));
  ASSERT_LT(cut.size(), full.size());
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), full.begin()));
  EXPECT_EQ(full[cut.size()], "out 0172 01");
  // The version query's 56 frames of six pairs, and not one pair more.
  EXPECT_EQ(trace_lines(read_file(dir.path() / "query.trace"), "out 0172 80").size(), 336u);
  EXPECT_EQ(cut.back().rfind("in 0173", 0), 0u) << cut.back();

  std::string report = read_file(dir.path() / "r.json");
  EXPECT_NE(report.find("\"end\": \"query\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"frames\": 56"), std::string::npos) << report;
  EXPECT_NE(report.find("\"committed\": false"), std::string::npos) << report;
  EXPECT_FALSE(fs::exists(dir.path() / "queried" / "drive-2.flash"));
  EXPECT_TRUE(fs::exists(dir.path() / "flashed" / "drive-2.flash"));
}

TEST(DriveQuery, TraceHoldsNoByteOfTheProgrammingPhase) {
  expect_query_is_the_flash_cut_before_programming("");
}

TEST(DriveQuery, TheDosBinaryStopsAtTheSamePlace) {
  if (!fs::exists(VULM_COM)) GTEST_SKIP() << VULM_COM << " is not built (cmake --preset dos)";
  expect_query_is_the_flash_cut_before_programming(std::string("--com ") + VULM_COM + " ");
}

// Each way a query run can end: what it prints and its status, the version
// from the program's view of the build run.
void expect_each_end_said(const std::string& program) {
  TempDir dir;
  const std::string d = dir.str();
  dir.write("m.toml",
            "[[device]]\nposition = 5\nkind = \"talmero\"\nversion = \"2.17\"\n"
            "[[device]]\nposition = 1\nkind = \"atapi\"\n");
  const struct {
    std::string args;
    int status;
    std::string line;  // the first line of standard output after the program's own
    bool advice;
  } cases[] = {
      {"--position 2 -- v106", 0, "position 2: TALMERO drive, firmware 1.05; nothing was sent",
       true},
      {"--position 2 -- v106 dbg", 0, "position 2: TALMERO drive, firmware 1.05; nothing was sent",
       true},
      {"--machine " + d + "/m.toml --position 5 -- v106", 0,
       "position 5: TALMERO drive, firmware 2.17; nothing was sent", true},
      // The question answered by the key script, as an operator would.
      {"--keys '5 y' --machine " + d + "/m.toml -- v106", 0,
       "position 5: TALMERO drive, firmware 2.17; nothing was sent", true},
      {"--machine " + d + "/m.toml --position 1 --keys x@100000 -- v106", 4,
       "position 1: not a TALMERO drive (no answer to the query); nothing was sent", false},
      {"--position 3 --keys x@100000 -- v106", 4,
       "position 3: not a TALMERO drive (no answer to the query); nothing was sent", false},
      // A key during the link check stops the version query before its first
      // frame: the program's own status for it.
      {"--position 2 --keys x@500 -- v106", 3,
       "position 2: a key stopped the query: no version was read; nothing was sent", true},
      // Declined: no drive was touched, nothing to report.
      {"--keys Esc -- v106", 0, "", false},
      {"--position 2 --keys n -- v1", 2, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Command r = vulm_pc(dir, program + "--quiet --dir " + kExamples + " --query " + c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    size_t at = r.out.find("position ");
    if (c.line.empty()) {
      EXPECT_EQ(at, std::string::npos) << r.out;
    } else {
      ASSERT_NE(at, std::string::npos) << r.out;
      EXPECT_EQ(r.out.substr(at, r.out.find('\n', at) - at), c.line);
    }
    EXPECT_EQ(r.out.find(kAdvice) != std::string::npos, c.advice) << r.out;
  }
}

TEST(DriveQuery, SaysWhatTheRunFound) {
  expect_each_end_said("");
}

TEST(DriveQuery, TheDosBinarySaysTheSame) {
  if (!fs::exists(VULM_COM)) GTEST_SKIP() << VULM_COM << " is not built (cmake --preset dos)";
  expect_each_end_said(std::string("--com ") + VULM_COM + " ");
}

// The version comes from the program's text of it, checked: the bytes of a
// DOS binary's memory are the binary's to write.
TEST(DriveQuery, TheVersionIsTakenOnlyFromTheProgramsWholeText) {
  const struct {
    const char* what;
    char text[host::kVersionTextSize];
    std::string version;
  } cases[] = {
      {"as the query leaves it", {' ', '1', '.', '0', '5', '\0'}, "1.05"},
      {"hex digits of the record", {' ', 'f', '.', 'a', '0', '\0'}, "f.a0"},
      {"before the query's end", {'\0', '1', '.', '0', '5', '\0'}, ""},
      {"no terminator", {' ', '1', '.', '0', '5', '7'}, ""},
      {"no point", {' ', '1', ',', '0', '5', '\0'}, ""},
      {"a blank digit", {' ', '1', '.', ' ', '5', '\0'}, ""},
      {"an upper-case digit", {' ', '1', '.', 'A', '5', '\0'}, ""},
      {"a byte above 127", {' ', '1', '.', '0', static_cast<char>(0xB5), '\0'}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host::version_in_text(c.text), c.version);
  }
}

TEST(DriveQuery, PositionOutOfRangeIsRefused) {
  TempDir dir;
  for (const char* position : {"8", "-1", "x", "2.5"}) {
    SCOPED_TRACE(position);
    Command r = vulm_pc(dir, "--dir " + kExamples + " --position " + position + " -- v106");
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("--position"), std::string::npos) << r.err;
  }
}

// --position answers the question without a key script: with a key for the
// done screen, a whole flash.
TEST(DriveQuery, PositionAloneAnswersTheQuestionOfAFlash) {
  TempDir dir;
  Command r = vulm_pc(dir, "--dir " + kExamples + " --state " + dir.str() +
                               "/state --position 2 --keys x@100000000 --timeout 200000000 "
                               "-- v106");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir.path() / "state" / "drive-2.flash"));
}

}  // namespace
