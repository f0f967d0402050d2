// SPDX-License-Identifier: GPL-2.0-or-later
// The programming loop on the virtual PC: the frames in their order, every
// reply of the drive forced at chosen exchanges, the fatal replies in both
// layouts, the end of programming, the progress bar, the page counter and
// the resend message.
#include <gtest/gtest.h>

#include "src/VKT_BFL1.h"
#include "tests/support/firmware_files.h"
#include "tests/support/programming_support.h"
#include "tests/support/screens_diff.h"
#include "tests/support/test_support.h"
#include "tests/support/vpc/param_name.h"

namespace {

using protocol_support::expected_frame;
using protocol_support::frames_sent;
using protocol_support::read_exchanges;
using testing_support::drive_config;
using testing_support::run;
using testing_support::Scenario;
using testing_support::TempDir;
using testing_support::trace_lines;
using Frame = std::vector<uint8_t>;

// The small valid file: header, checksum line, final line, two pages. In a
// run its frames take these exchanges (the query has 1-336):
//   header 337-342, L1 343-348, L2 349-360, L3 361-366, L4 367-374,
//   L5 375-382, checksum 383-394, final 395-400.
const std::vector<std::string> kLines = protocol_support::file_lines(firmware_files::valid_file());
const protocol_support::FlashExchanges kAt(kLines);

Scenario programming_scenario(const TempDir& dir, const std::string& file) {
  return testing_support::flash_scenario(dir, file);
}
Scenario programming_scenario(const TempDir& dir) {
  return programming_scenario(dir, firmware_files::valid_file());
}

// The frames a line becomes.
Frame header() {
  return expected_frame(kLines[0], 1);
}
Frame data(int line) {
  return expected_frame(kLines[static_cast<size_t>(line - 1)], 3);
}
Frame checksum() {
  return expected_frame(kLines[1], 6, protocol_support::image_checksum(kLines));
}
Frame final_frame() {
  return expected_frame(kLines[2], 2);
}
Frame first_bytes(Frame f, size_t n) {
  f.resize(n);
  return f;
}
Frame followed_by(Frame f, size_t zeros) {
  f.insert(f.end(), zeros, 0);
  return f;
}

std::vector<Frame> programming_frames(const std::string& trace) {
  protocol_support::Exchanges ex = read_exchanges(trace);
  if (ex.phase_starts.size() < 2) return {};
  return frames_sent(ex.list, ex.phase_starts[1]);
}

TEST(ProgrammingOrder, HeaderThenEveryLineThenChecksumThenFinal) {
  TempDir dir;
  auto r = run(programming_scenario(dir));
  EXPECT_EQ(r.outcome.status, 0);
  EXPECT_EQ(programming_frames(r.trace),
            (std::vector<Frame>{header(), data(1), data(2), data(3), data(4), data(5), checksum(),
                                final_frame()}));
  // The checksum frame carries the image checksum of the two pages.
  EXPECT_EQ(checksum()[18] << 8 | checksum()[19],
            firmware_files::kPage0Sum + firmware_files::kPage1Sum);
  EXPECT_EQ(vulm::ResendErrorCounter, 0);
}

// ---- Every reply, forced at chosen exchanges ---------------------------------------

struct ReplyCase {
  const char* name;
  std::vector<vpc::ForcedReply> replies;
  std::vector<Frame> frames;
  int resends;
};

// The exchange numbers the tests below force replies at, as a whole run's
// trace shows them: each frame where the helper puts it.
TEST(ProgrammingExchanges, EachFrameWhereTheRunSendsIt) {
  EXPECT_EQ(kAt.header().first, 337u);
  EXPECT_EQ(kAt.header().last(), 342u);
  const uint64_t lines[][2] = {{343, 348}, {349, 360}, {361, 366}, {367, 374}, {375, 382}};
  for (size_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(kAt.line(n).first, lines[n - 1][0]) << "L" << n;
    EXPECT_EQ(kAt.line(n).last(), lines[n - 1][1]) << "L" << n;
  }
  EXPECT_EQ(kAt.checksum().first, 383u);
  EXPECT_EQ(kAt.final_frame().last(), 400u);
  // A run's trace: each span is one frame, its last reply the drive's call
  // for the next, and the spans follow one another to the run's last exchange.
  TempDir dir;
  auto r = run(programming_scenario(dir));
  ASSERT_EQ(r.outcome.status, 0);
  protocol_support::Exchanges ex = read_exchanges(r.trace);
  ASSERT_EQ(ex.phase_starts.size(), 2u);
  EXPECT_EQ(ex.phase_starts[1], protocol_support::FlashExchanges::kQueryExchanges);
  const std::vector<Frame> frames = {header(), data(1), data(2),    data(3),
                                     data(4),  data(5), checksum(), final_frame()};
  const protocol_support::FrameSpan* spans[] = {&kAt.header(),   &kAt.line(1),      &kAt.line(2),
                                                &kAt.line(3),    &kAt.line(4),      &kAt.line(5),
                                                &kAt.checksum(), &kAt.final_frame()};
  for (size_t i = 0; i < frames.size(); ++i) {
    const protocol_support::FrameSpan& span = *spans[i];
    ASSERT_EQ(span.pairs * 2, frames[i].size()) << "frame " << i;
    ASSERT_LE(span.last(), ex.list.size());
    for (uint64_t n = 1; n <= span.pairs; ++n) {
      const protocol_support::Exchange& e = ex.list[span.pair(n) - 1];
      EXPECT_EQ(e.first, frames[i][2 * n - 2]) << "frame " << i << " pair " << n;
      EXPECT_EQ(e.second, frames[i][2 * n - 1]) << "frame " << i << " pair " << n;
      EXPECT_EQ(e.reply != 0, n == span.pairs) << "frame " << i << " pair " << n;
    }
  }
  EXPECT_EQ(kAt.final_frame().last(), ex.list.size());
}

class ProgrammingReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ProgrammingReplies, TheNextFrameFollowsTheReplyTable) {
  const ReplyCase& c = GetParam();
  TempDir dir;
  Scenario s = programming_scenario(dir);
  drive_config(s).faults.replies = c.replies;
  auto r = run(s);
  EXPECT_EQ(r.outcome.status, 0) << c.name;
  EXPECT_EQ(programming_frames(r.trace), c.frames) << c.name;
  EXPECT_EQ(vulm::ResendErrorCounter, c.resends) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Forced, ProgrammingReplies,
    ::testing::Values(
        // 1 at L1's third pair: bytes 0 and 1 of the same frame, still command 3.
        ReplyCase{"resend mid frame",
                  {{kAt.line(1).pair(3), 1}},
                  {header(), first_bytes(data(1), 6), data(1), data(2), data(3), data(4), data(5),
                   checksum(), final_frame()},
                  1},
        // 1 twice on the header's first pair: each resend counted.
        ReplyCase{"resend twice",
                  {{kAt.header().pair(1), 1}, {kAt.header().pair(2), 1}},
                  {first_bytes(header(), 2), first_bytes(header(), 2), header(), data(1), data(2),
                   data(3), data(4), data(5), checksum(), final_frame()},
                  2},
        // 7 at L2's last pair: the header again, identical, then the line
        // after the last one read (L2 is a footer line the drive ignores).
        ReplyCase{"restart after data frames",
                  {{kAt.line(2).last(), 7}},
                  {header(), data(1), data(2), header(), data(3), data(4), data(5), checksum(),
                   final_frame()},
                  0},
        // 12 in state 2 (L1's first pair): another line is read, from byte 0.
        ReplyCase{"reply 12 in state 2",
                  {{kAt.line(1).first, 12}},
                  {header(), first_bytes(data(1), 2), data(2), data(3), data(4), data(5),
                   checksum(), final_frame()},
                  0},
        // 100 in state 4 (L1's third pair): the next pair follows, then bytes
        // 12-15 of BinBuf (zeros) until the drive, out of step, asks again.
        ReplyCase{"reply 100 in state 4",
                  {{kAt.line(1).pair(3), 100}},
                  {header(), followed_by(data(1), 4), data(1), data(2), data(3), data(4), data(5),
                   checksum(), final_frame()},
                  1},
        // 12 in state 3 (the header's first pair): the header is built again.
        ReplyCase{"reply 12 in state 3",
                  {{kAt.header().first, 12}},
                  {first_bytes(header(), 2), header(), data(1), data(2), data(3), data(4), data(5),
                   checksum(), final_frame()},
                  0},
        // 2 at the checksum frame's last pair: at the end of the file the
        // same checksum frame goes out again.
        ReplyCase{"checksum frame again",
                  {{kAt.checksum().last(), 2}},
                  {header(), data(1), data(2), data(3), data(4), data(5), checksum(), checksum(),
                   final_frame()},
                  0},
        // 8 at the final frame's last pair: the final frame again, identical.
        ReplyCase{"final frame again",
                  {{kAt.final_frame().last(), 8}},
                  {header(), data(1), data(2), data(3), data(4), data(5), checksum(), final_frame(),
                   final_frame()},
                  0}),
    testing_support::ParamName());

// ---- Replies that end the run --------------------------------------------------------------

struct FatalCase {
  int reply;
  const char* text;
  int column;
  int row;
};

class FatalReplies : public ::testing::TestWithParam<std::tuple<FatalCase, bool>> {};

TEST_P(FatalReplies, EndWithStatus5AndTheirTextWithoutAKeyWait) {
  const FatalCase& c = std::get<0>(GetParam());
  bool diagnostic = std::get<1>(GetParam());
  TempDir dir;
  Scenario s = programming_scenario(dir);
  if (diagnostic) s.words.push_back("dbg");
  drive_config(s).faults.replies = {{kAt.line(4).first, static_cast<uint8_t>(c.reply)}};
  auto r = run(s);
  EXPECT_EQ(r.outcome.status, 5);
  EXPECT_EQ(trace_lines(r.trace, "getch").size(), 2u) << "only the choice and the confirmation";
  EXPECT_EQ(trace_lines(r.trace).back(), "exit 5");
  std::string text = c.text;
  int length = static_cast<int>(text.size());
  if (diagnostic) {
    // The status text in its panel, blinking green on blue; nothing else added.
    EXPECT_EQ(r.text(c.row, c.column, c.column + length - 1), text);
    EXPECT_EQ(r.attr(c.column, c.row), 0x92);
    EXPECT_EQ(r.text(14, 1, 80), std::string(80, ' '));
  } else {
    // A box below the progress bar, the text centred in red on blue.
    int left = 13 + 1 + (54 - length) / 2;
    EXPECT_EQ(r.text(14, 13, 13), "║");
    EXPECT_EQ(r.text(14, left, left + length - 1), text);
    EXPECT_EQ(r.text(14, 68, 68), "║");
    EXPECT_EQ(r.attr(left, 14), 0x14);
    EXPECT_EQ(r.text(13, 13, 13), "╔");
    EXPECT_EQ(r.text(15, 68, 68), "╝");
    // The version box and the link check box stay as they were.
    EXPECT_EQ(r.text(6, 26, 49), "New version number  1.06");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FatalReplies,
    ::testing::Combine(::testing::Values(FatalCase{3, "!! Invalid Header !!", 50, 4},
                                         FatalCase{4, "!! Invalid Command !!", 5, 11},
                                         FatalCase{5, "!! Invalid Data Length !!", 5, 11},
                                         FatalCase{6, "!! Invalid Flash ID !!", 5, 11}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<FatalCase, bool>>& p) {
      return "Reply" + std::to_string(std::get<0>(p.param).reply) +
             (std::get<1>(p.param) ? "Diagnostic" : "Normal");
    });

// ---- Status texts of the diagnostic layout --------------------------------------------------

struct ShownText {
  int column;
  int row;
  std::string text;
  uint8_t attr;  // on the blue of the layout: 4 is 0x14, 0x81 is 0x91, 0x82 is 0x92
};

struct StatusCase {
  const char* name;
  std::vector<vpc::ForcedReply> replies;  // the last one ends the run
  std::vector<ShownText> shown;
};

class DiagnosticStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(DiagnosticStatus, EachReplyLeavesItsTextInItsPanel) {
  TempDir dir;
  Scenario s = programming_scenario(dir);
  s.words.push_back("dbg");
  drive_config(s).faults.replies = GetParam().replies;
  auto r = run(s);
  ASSERT_EQ(r.outcome.status, 5) << GetParam().name;
  for (const ShownText& t : GetParam().shown) {
    int last = t.column + static_cast<int>(t.text.size()) - 1;
    EXPECT_EQ(r.text(t.row, t.column, last), t.text) << GetParam().name;
    EXPECT_EQ(r.attr(t.column, t.row), t.attr) << GetParam().name << ": " << t.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DiagnosticStatus,
    ::testing::Values(StatusCase{"resend",
                                 {{kAt.line(1).pair(3), 1}, {kAt.line(1).pair(4), 4}},
                                 {{2, 4, "   Vulm command  ", 0x14},
                                  {50, 4, "   Resend Page   ", 0x14},
                                  {50, 11, "   Programming  ", 0x91},
                                  {5, 11, "!! Invalid Command !!", 0x92}}},
                      StatusCase{"next page",
                                 {{kAt.line(1).first, 4}},
                                 {{50, 4, "  Send Next Page ", 0x14},
                                  {5, 11, "!! Invalid Command !!", 0x92}}},
                      // 7, then the header again refused: the check sum text stays, the
                      // header text covers the Commands from CD panel and its border.
                      StatusCase{"bad check sum, then bad header",
                                 {{kAt.line(2).last(), 7}, {kAt.line(3).first, 3}},
                                 {{5, 11, "!! Invalid Check Sum !!", 0x92},
                                  {50, 4, "!! Invalid Header !!", 0x92},
                                  {50, 11, "   Programming  ", 0x91}}}),
    testing_support::ParamName());

// ---- The end of programming -------------------------------------------------------------------

TEST(ProgrammingDone, NormalLayoutShowsTheDoneScreenWaitsForAKeyAndEndsWith0) {
  TempDir dir;
  auto r = protocol_support::run_with_snapshots(programming_scenario(dir));
  EXPECT_EQ(r.outcome.status, 0);
  ASSERT_EQ(r.screens.size(), 3u);
  const std::string& done = r.screens[2];
  EXPECT_EQ(protocol_support::dump_text(done, 4, 21, 36), "Done Programming");
  EXPECT_EQ(protocol_support::dump_text(done, 4, 47, 62), "please REBOOT PC");
  EXPECT_EQ(protocol_support::dump_text(done, 10, 1, 3), "▓▓▓") << "the bands are painted again";
  std::string diff = screens_testing::screen_diff(screens_testing::golden_screen("done"), done);
  EXPECT_TRUE(diff.empty()) << diff;
}

TEST(ProgrammingDone, DiagnosticLayoutShowsDoneProgrammingThenClearsTheScreen) {
  TempDir dir;
  Scenario s = programming_scenario(dir);
  s.words.push_back("dbg");
  auto r = protocol_support::run_with_snapshots(s);
  EXPECT_EQ(r.outcome.status, 0);
  ASSERT_EQ(r.screens.size(), 3u);
  const std::string& before_key = r.screens[2];
  EXPECT_EQ(protocol_support::dump_text(before_key, 11, 50, 65), "Done Programming");
  EXPECT_EQ(protocol_support::dump_text(before_key, 4, 50, 66), "  Send Next Page ");
  EXPECT_EQ(protocol_support::dump_text(before_key, 4, 2, 18), "   Vulm command  ");
  // After the key: a white space at (50, 13), then the screen cleared in it.
  testing_support::RunResult end;
  end.machine = std::move(r.machine);
  for (int row = 1; row <= 25; ++row) ASSERT_EQ(end.row(row), std::string(80, ' ')) << row;
  EXPECT_EQ(end.attr(1, 1), 0x1F);
  EXPECT_EQ(end.attr(80, 25), 0x1F);
}

// ---- Progress and page counter --------------------------------------------------------

struct ProgressCase {
  size_t image_bytes;  // in pages of 128 bytes
  int num_of_pages;    // the file's length / 280
  int cells;           // cells of the bar at the end of the file
};

class ProgressBar : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressBar, GrowsOneCellEveryNumOfPagesOver63Pages) {
  const ProgressCase& c = GetParam();
  TempDir dir;
  std::string file = protocol_support::pack(dir, protocol_support::test_image(c.image_bytes));
  ASSERT_FALSE(file.empty());
  std::vector<std::string> lines = protocol_support::file_lines(file);
  Scenario s = programming_scenario(dir, file);
  // The run stops on an error at the final frame, with the bar as it is.
  drive_config(s).faults.replies = {
      {protocol_support::FlashExchanges(lines).final_frame().first, 4}};
  auto r = run(s);
  ASSERT_EQ(r.outcome.status, 5);
  ASSERT_EQ(vulm::NumOfPages, c.num_of_pages);
  std::string bar;
  for (int i = 0; i < c.cells; ++i) bar += "▒";
  EXPECT_EQ(r.text(10, 10, 9 + c.cells), bar);
  // What follows the bar: the activity bar of the link check (black after
  // its 50 interrupts) on columns 10-73, the box's blank cell, its border,
  // the band.
  int next = 10 + c.cells;
  std::string after = next <= 73 ? "█" : next == 74 ? " " : next == 75 ? "║" : "▓";
  EXPECT_EQ(r.text(10, next, next), after);
  if (c.cells > 0) {
    EXPECT_EQ(r.attr(10, 10), 0x1E);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, ProgressBar,
                         // The divisor 0: never a cell (one short page: under 280 bytes).
                         ::testing::Values(ProgressCase{16, 0, 0},
                                           ProgressCase{62 * 128, 62, 0},  // still 0
                                           // A cell for each of the 3 + 63 lines and the checksum
                                           // frame: the 65th at column 74, the 66th and 67th over
                                           // the border.
                                           ProgressCase{63 * 128, 63, 67},
                                           // A cell every second page: 130 pages, 65 cells, 10-74.
                                           ProgressCase{126 * 128, 126, 65}));

TEST(ProgressBar, The65thCellStandsAtColumn74) {
  TempDir dir;
  std::string file = protocol_support::pack(dir, protocol_support::test_image(63 * 128));
  std::vector<std::string> lines = protocol_support::file_lines(file);
  Scenario s = programming_scenario(dir, file);
  // Stop at the first pair of the 65th data frame, whose cell is the 65th.
  drive_config(s).faults.replies = {{protocol_support::FlashExchanges(lines).line(65).first, 4}};
  auto r = run(s);
  ASSERT_EQ(r.outcome.status, 5);
  EXPECT_EQ(r.text(10, 73, 75), "▒▒║");
}

struct PageCounterCase {
  const char* name;
  std::vector<vpc::ForcedReply> replies;
  const char* shown;
};

class PageCounter : public ::testing::TestWithParam<PageCounterCase> {};

TEST_P(PageCounter, CountsTheHeaderAndEveryPageButNotResendsOrTheFinalFrame) {
  TempDir dir;
  Scenario s = programming_scenario(dir);
  s.words.push_back("dbg");
  drive_config(s).faults.replies = GetParam().replies;
  auto r = run(s);
  ASSERT_EQ(r.outcome.status, 5) << GetParam().name;
  // The last value printed in the Page Number cell, in red (the colour
  // "   No Command  " left; the later texts are not printed there).
  EXPECT_EQ(r.text(21, 33, 34), GetParam().shown) << GetParam().name;
  EXPECT_EQ(r.attr(33, 21), 0x14) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Diagnostic, PageCounter,
    ::testing::Values(
        // Header 0, lines 1-5, the checksum frame 6; the run stops at the
        // final frame's first pair.
        PageCounterCase{"plain", {{kAt.final_frame().first, 4}}, "6 "},
        // A resend does not count (L1 cut after 3 pairs moves the rest by 3).
        PageCounterCase{
            "resend", {{kAt.line(1).pair(3), 1}, {kAt.final_frame().first + 3, 4}}, "6 "}),
    testing_support::ParamName());

TEST(PageCounter, ARestartCountsTheHeaderAgain) {
  TempDir dir;
  Scenario s = programming_scenario(dir);
  s.words.push_back("dbg");
  // 7 at L2's last pair; the frames after it move by the header's exchanges.
  drive_config(s).faults.replies = {{kAt.line(2).last(), 7},
                                    {kAt.final_frame().first + kAt.header().pairs, 4}};
  auto r = run(s);
  ASSERT_EQ(r.outcome.status, 5);
  // Header 0, L1 1, L2 2, header 3, L3 4, L4 5, L5 6, checksum 7.
  EXPECT_EQ(r.text(21, 33, 34), "7 ");
}

// ---- The resend message ------------------------------------------------------------------------

struct ResendCase {
  int resends;
  size_t messages;
};

class ResendMessage : public ::testing::TestWithParam<ResendCase> {};

TEST_P(ResendMessage, IsPrintedFromThe5555thResendOfTheRunOn) {
  TempDir dir;
  Scenario s = programming_scenario(dir);
  s.trace = false;
  // Every forced 1 lands on the header's first pair: it goes out again.
  for (int i = 0; i < GetParam().resends; ++i)
    drive_config(s).faults.replies.push_back({kAt.header().first + i, 1});
  auto r = run(s);
  EXPECT_EQ(r.outcome.status, 0);
  EXPECT_EQ(vulm::ResendErrorCounter, GetParam().resends);
  const std::string message = "\nReached max resending error count";
  size_t count = 0;
  for (size_t at = r.machine->stdout_text.find(message); at != std::string::npos;
       at = r.machine->stdout_text.find(message, at + 1))
    ++count;
  EXPECT_EQ(count, GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(Counts, ResendMessage,
                         ::testing::Values(ResendCase{5554, 0}, ResendCase{5555, 1},
                                           ResendCase{5556, 2}));

}  // namespace
