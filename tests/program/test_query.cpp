// SPDX-License-Identifier: GPL-2.0-or-later
// The version query and the version display: which reply of each frame is
// kept, how a value becomes a digit, the old and new version lines in both
// layouts, and a key already waiting when the query starts.
#include <gtest/gtest.h>

#include "src/VKT_BFL1.h"
#include "tests/support/firmware_files.h"
#include "tests/support/programming_support.h"
#include "tests/support/test_support.h"
#include "tests/support/vpc/param_name.h"

namespace {

using protocol_support::read_exchanges;
using testing_support::drive_config;
using testing_support::run;
using testing_support::Scenario;
using testing_support::TempDir;
using testing_support::trace_lines;

// The drive chosen and confirmed; the drive refuses the header frame (reply
// 4 forced at the first programming exchange), so the run ends with the
// version display still on the screen.
Scenario query_scenario(const TempDir& dir, const std::string& word = "v106") {
  Scenario s = testing_support::flash_scenario(dir, firmware_files::valid_file());
  if (word != "v106") {
    std::filesystem::rename(dir.path() / "v106.vrd", dir.path() / (word + ".vrd"));
    s.words = {word};
  }
  s.keys = "2 y";
  drive_config(s).faults.replies = {{337, 4}};
  return s;
}

// A middle row of the 32-wide version box: the text, then spaces to the border.
std::string in_box(const std::string& text) {
  return "║" + text + std::string(30 - text.size(), ' ') + "║";
}

// Each release wait is bounded by itself: a drive that takes 2000 polls to
// release at every exchange (672000 over the query's 336, far past one
// wait's 65535) is read to its last digit, not taken for no drive.
TEST(QueryReleaseWait, ASlowReleaseAtEveryExchangeIsADrive) {
  TempDir dir;
  Scenario s = query_scenario(dir);
  drive_config(s).version = "1.07";
  drive_config(s).release_reads = 2000;
  s.trace = false;
  auto r = run(s);
  EXPECT_EQ(r.outcome.status, 5);  // the refused header frame, after the query
  EXPECT_EQ(r.text(5, 26, 49), "Old version number  1.07");
}

struct RecordCase {
  const char* name;
  std::string version;
  std::vector<vpc::ForcedReply> replies;  // the query's own exchanges are 1-336
  std::string shown;                      // what follows "Old version number "
};

class QueryDigits : public ::testing::TestWithParam<RecordCase> {};

TEST_P(QueryDigits, TheLastReplyOfFrames30To32GivesTheOldVersion) {
  TempDir dir;
  Scenario s = query_scenario(dir);
  drive_config(s).version = GetParam().version;
  for (const vpc::ForcedReply& r : GetParam().replies) drive_config(s).faults.replies.push_back(r);
  auto r = run(s);
  ASSERT_EQ(r.outcome.status, 5);
  EXPECT_EQ(r.text(5, 26, 44 + static_cast<int>(GetParam().shown.size())),
            "Old version number " + GetParam().shown)
      << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Values, QueryDigits,
    ::testing::Values(RecordCase{"record 1.05", "1.05", {}, " 1.05"},
                      RecordCase{"record 1.06", "1.06", {}, " 1.06"},
                      RecordCase{"hex digits", "9.fe", {}, " 9.fe"},
                      // Values above 15 show their upper half: 0x2A gives 2; 0x0B gives b.
                      RecordCase{"leading digit", "1.05", {{186, 0x2A}, {192, 0x0B}}, " 1.2b"},
                      RecordCase{
                          "upper halves", "1.05", {{180, 0x7F}, {186, 0x10}, {192, 0x0F}}, " 7.1f"},
                      // Replies inside a frame are read and dropped.
                      RecordCase{"inner replies dropped", "1.05", {{185, 0}, {191, 0}}, " 1.05"}),
    testing_support::ParamName());

TEST(Query, SendsCommand7ThenCommand8AndKeepsOnlyTheSixthReplyOfEachFrame) {
  TempDir dir;
  Scenario s = query_scenario(dir);
  // A digit forced onto every first pair would be the version if it were kept.
  for (uint64_t frame = 29; frame < 32; ++frame)
    drive_config(s).faults.replies.push_back({frame * 6 + 1, 0});
  auto r = run(s);
  protocol_support::Exchanges ex = read_exchanges(r.trace);
  ASSERT_GE(ex.phase_starts.size(), 2u);
  ASSERT_EQ(ex.phase_starts[1], 336u);
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0; i < 336; ++i) {
    if (i % 6 == 0) frames.emplace_back();
    frames.back().push_back(ex.list[i].first);
    frames.back().push_back(ex.list[i].second);
  }
  ASSERT_EQ(frames.size(), 56u);
  std::vector<uint8_t> first = {0x56, 0x52, 0, 7, 0, 0, 0, 0, 0, 0, 0x56, 0x59};
  std::vector<uint8_t> next = {0x56, 0x52, 0, 8, 0, 0, 0, 0, 0, 0, 0x56, 0x5A};
  EXPECT_EQ(frames[0], first);
  for (size_t f = 1; f < 56; ++f) EXPECT_EQ(frames[f], next) << "frame " << f;
}

struct WordCase {
  std::string word;
  std::string shown;
};

class NewVersion : public ::testing::TestWithParam<WordCase> {};

TEST_P(NewVersion, ComesFromTheFirstWordsSecondCharacterAndTheRest) {
  TempDir dir;
  auto r = run(query_scenario(dir, GetParam().word));
  ASSERT_EQ(r.outcome.status, 5);
  std::string line = "New version number  " + GetParam().shown;
  EXPECT_EQ(r.text(6, 26, 25 + static_cast<int>(line.size())), line);
}

INSTANTIATE_TEST_SUITE_P(Words, NewVersion,
                         ::testing::Values(WordCase{"v106", "1.06"}, WordCase{"v2", "2."},
                                           WordCase{"v", "."}, WordCase{"x1234", "1.234"}));

TEST(VersionDisplay, NormalLayoutPutsBothLinesInTheBoxOverABlankedRow) {
  TempDir dir;
  auto r = run(query_scenario(dir));
  ASSERT_EQ(r.outcome.status, 5);
  // 68 spaces from column 8 on row 5, then the box over them at 24-55.
  EXPECT_EQ(r.text(5, 8, 23), std::string(16, ' '));
  EXPECT_EQ(r.text(5, 56, 75), std::string(20, ' '));
  EXPECT_EQ(r.text(5, 76, 76), "█");
  EXPECT_EQ(
      r.text(4, 24, 55), "╔" + [] {
        std::string s;
        for (int i = 0; i < 30; ++i) s += "═";
        return s;
      }() + "╗");
  EXPECT_EQ(r.text(5, 24, 55), in_box(" Old version number  1.05"));
  EXPECT_EQ(r.text(6, 24, 55), in_box(" New version number  1.06"));
  EXPECT_EQ(r.text(7, 24, 24), "╚");
  EXPECT_EQ(r.attr(26, 5), 0x1E);
  EXPECT_EQ(r.attr(26, 6), 0x1E);
}

TEST(VersionDisplay, DiagnosticLayoutKeepsTheOldVersionInTheBoxAndTheNewOneAtRow16) {
  TempDir dir;
  Scenario s = query_scenario(dir);
  s.words.push_back("dbg");
  auto r = run(s);
  ASSERT_EQ(r.outcome.status, 5);
  EXPECT_EQ(r.text(5, 24, 55), in_box(" Old version number  1.05"));
  EXPECT_EQ(r.text(16, 1, 24), "New version number  1.06");
  EXPECT_EQ(r.text(15, 1, 68), std::string(68, ' '));
  // The image checksum of the file's two pages, lower-case hex, in its cell.
  char sum[8];
  std::snprintf(sum, sizeof sum, "%x", firmware_files::kPage0Sum + firmware_files::kPage1Sum);
  EXPECT_EQ(r.text(21, 59, 58 + static_cast<int>(strlen(sum))), sum);
  EXPECT_EQ(vulm::TotalDataCHKSUM, firmware_files::kPage0Sum + firmware_files::kPage1Sum);
  EXPECT_EQ(r.text(11, 5, 25), "!! Invalid Command !!");
}

TEST(Query, AKeyWaitingFromTheConfirmationOnStopsItBeforeAnyFrame) {
  TempDir dir;
  Scenario s = query_scenario(dir);
  s.keys = "2 y x";
  auto r = run(s);
  // The link check runs in full; no byte pair is ever sent.
  EXPECT_EQ(trace_lines(r.trace, "out 0177 E4").size(), 50u);
  EXPECT_TRUE(trace_lines(r.trace, "out 0175").empty());
  EXPECT_TRUE(trace_lines(r.trace, "out 0172 80").empty());
  // The display still shows the box and both lines; the old version is empty.
  EXPECT_EQ(r.text(5, 24, 55), in_box(" Old version number "));
  EXPECT_EQ(r.text(6, 24, 55), in_box(" New version number  1.06"));
  EXPECT_EQ(r.outcome.status, 3);
  EXPECT_EQ(r.outcome.end, vpc::EndKind::Return);
  EXPECT_EQ(trace_lines(r.trace).back(), "return");
}

TEST(Query, AKeyDuringTheQueryStopsItAtTheNextPassAndLeavesTheOldVersionEmpty) {
  TempDir dir;
  // With 150 reads before each acknowledgement (1 us each; 336 x 150 polls
  // stay below the no-drive limit) the query takes about 53 ms of virtual
  // time. A first run finds where it ends.
  Scenario whole = query_scenario(dir);
  drive_config(whole).ack_reads = 150;
  auto full = run(whole);
  ASSERT_EQ(full.outcome.status, 5);
  uint64_t query_end_ms = full.machine->clock.now_ms();

  Scenario stopped = query_scenario(dir);
  drive_config(stopped).ack_reads = 150;
  stopped.keys = "2 y x@" + std::to_string(query_end_ms - 25);
  auto r = run(stopped);
  protocol_support::Exchanges ex = read_exchanges(r.trace);
  EXPECT_GT(ex.list.size(), 100u);
  EXPECT_LT(ex.list.size(), 336u);
  EXPECT_EQ(ex.phase_starts.size(), 2u) << "the programming phase opens, then stops on the key";
  EXPECT_EQ(r.text(5, 24, 55), in_box(" Old version number "));
  EXPECT_EQ(r.outcome.status, 3);
}

}  // namespace
