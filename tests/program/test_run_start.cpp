// SPDX-License-Identifier: GPL-2.0-or-later
// The run's first steps: the command line, the firmware file checks, the
// page count, and every end they decide, with its text and status.
#include <gtest/gtest.h>

#include "src/VKT_BFL1.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::run;
using testing_support::Scenario;
using testing_support::TempDir;

const char kUsage[] = "\nUsage: vulm v[version_number] ";

struct WordsCase {
  std::vector<std::string> words;
  std::string stdout_text;
  int status;
};

class CommandLine : public ::testing::TestWithParam<WordsCase> {};

TEST_P(CommandLine, PrintsItsMessageAndEnds) {
  Scenario s;
  s.words = GetParam().words;
  s.trace = true;
  auto r = run(s);
  EXPECT_EQ(r.machine->stdout_text, GetParam().stdout_text);
  EXPECT_EQ(r.outcome.status, GetParam().status);
  EXPECT_EQ(r.outcome.end, vpc::EndKind::Exit);
  // Nothing touches a port or waits for a key.
  EXPECT_EQ(r.trace, "exit " + std::to_string(GetParam().status) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Words, CommandLine,
    ::testing::Values(WordsCase{{}, kUsage, 1}, WordsCase{{"v106", "dbg", "x"}, kUsage, 1},
                      WordsCase{{"v106", "Dbg"}, std::string("\nToo many arguments") + kUsage, 1},
                      WordsCase{
                          {"v106", "debug"}, std::string("\nToo many arguments") + kUsage, 1}));

TEST(RunStart, UsageLandsOnTheDosScreenAtTheCursor) {
  Scenario s;
  auto r = run(s);
  // The line feed moves to row 2, column 1; the screen keeps light grey on black.
  EXPECT_EQ(r.text(2, 1, 32), "Usage: vulm v[version_number]   ");
  EXPECT_EQ(r.attr(1, 2), 0x07);
  EXPECT_EQ(r.machine->stdout_text.back(), ' ');
}

TEST(RunStart, MissingFileNamesItWaitsForAKeyAndEnds) {
  TempDir dir;
  Scenario s;
  s.words = {"v106"};
  s.dir = dir.str();
  s.keys = "x";
  s.trace = true;
  auto r = run(s);
  EXPECT_EQ(r.machine->stdout_text, "\nError while opening file v106.vrd - will exit to DOS");
  EXPECT_EQ(r.text(2, 1, 52), "Error while opening file v106.vrd - will exit to DOS");
  EXPECT_EQ(r.outcome.status, 2);
  EXPECT_EQ(r.trace, "getch 78\nexit 2\n");
}

TEST(RunStart, MissingFileWithoutAKeyEndsAtTheKeyWait) {
  TempDir dir;
  Scenario s;
  s.words = {"v106"};
  s.dir = dir.str();
  auto r = run(s);
  EXPECT_EQ(r.outcome.status, 125);
  EXPECT_EQ(r.outcome.end, vpc::EndKind::KeyWait);
}

TEST(RunStart, SecondOpenFailingEndsWithoutAKeyWait) {
  TempDir dir;
  dir.write("v106.vrd", "00\n");
  Scenario s;
  s.words = {"v106"};
  s.dir = dir.str();
  s.fail_open = 2;  // the stream opens, the handle does not
  s.trace = true;
  auto r = run(s);
  EXPECT_EQ(r.machine->stdout_text, "Error opening the file v106.vrd");
  EXPECT_EQ(r.outcome.status, 2);
  EXPECT_EQ(r.trace, "exit 2\n");
}

TEST(RunStart, AVeryLongVersionWordIsNeverShortened) {
  TempDir dir;
  std::string word(200, 'v');
  dir.write(word.substr(0, 127) + ".vrd", "00\n");
  Scenario s;
  s.words = {word};
  s.dir = dir.str();
  s.keys = "x";
  auto r = run(s);
  EXPECT_EQ(r.outcome.status, 2);
  EXPECT_NE(r.machine->stdout_text.find(word + ".vrd"), std::string::npos);
}

TEST(RunStart, PageCountIsTheLengthDividedBy280) {
  const struct {
    size_t bytes;
    int pages;
  } cases[] = {{0, 0}, {279, 0}, {280, 1}, {560, 2}, {839, 2}, {280 * 100 + 5, 100}};
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("v1.vrd", std::string(c.bytes, 'A'));
    Scenario s;
    s.words = {"v1"};
    s.dir = dir.str();
    s.keys = "Esc";
    auto r = run(s);
    EXPECT_EQ(vulm::NumOfPages, c.pages) << c.bytes << " bytes";
  }
}

}  // namespace
