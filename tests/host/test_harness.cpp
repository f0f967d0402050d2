// SPDX-License-Identifier: GPL-2.0-or-later
// The harness's own behaviour: the dump format, the time limit, the report
// and the end at a key wait with no key left.
#include <gtest/gtest.h>

#include "host/run/report.h"
#include "host/view/end_words.h"
#include "host/view/program_view.h"
#include "host/view/resend_count.h"
#include "host/view/run.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::run;
using testing_support::Scenario;
using testing_support::TempDir;

TEST(ScreenDump, HasFiftyOneLinesInTheContractFormat) {
  Scenario s;
  auto r = run(s);  // the usage line on a blank screen
  std::string dump = r.screen();
  std::vector<std::string> lines = testing_support::trace_lines(dump);
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[1], "Usage: vulm v[version_number] " + std::string(50, ' '));
  std::string attrs;
  for (int i = 0; i < 80; ++i) attrs += "07";
  EXPECT_EQ(lines[25], attrs);
  EXPECT_EQ(lines[50], "cursor 31 2 attr 07");
}

TEST(ScreenDump, MapsCp437ToUnicode) {
  vpc::Machine m(vpc::MachineConfig{});
  const uint8_t codes[] = {0x00, 0x01, 0x0A, 0x7F, 0xB0, 0xB1, 0xB2, 0xC9, 0xCD, 0xDB, 0xFE};
  for (int i = 0; i < 11; ++i) m.memory.write8(0xB800, static_cast<uint16_t>(i * 2), codes[i]);
  std::string first = testing_support::trace_lines(testing_support::screen_dump(m))[0];
  EXPECT_EQ(first.substr(0, std::string(" ☺◙⌂░▒▓╔═█■").size()), " ☺◙⌂░▒▓╔═█■");
}

TEST(Harness, TimeLimitEndsTheRunWith124) {
  TempDir dir;
  Scenario s;
  s.words = {"v106"};
  s.dir = dir.str();
  s.keys = "x@5000";  // the key would come after the limit
  s.timeout_ms = 1000;
  auto r = run(s);
  EXPECT_EQ(r.outcome.status, 124);
  EXPECT_EQ(r.outcome.end, vpc::EndKind::Timeout);
}

TEST(Harness, AHugeTimeLimitDoesNotWrapToNow) {
  TempDir dir;
  Scenario s;
  s.words = {"v106"};
  s.dir = dir.str();
  s.keys = "x";
  s.timeout_ms = UINT64_MAX / 1000;  // milliseconds beyond what nanoseconds hold
  auto r = run(s);
  EXPECT_EQ(r.outcome.status, 2);
  EXPECT_EQ(r.outcome.end, vpc::EndKind::Exit);
}

TEST(Harness, TimedKeyIsWaitedForOnTheVirtualClock) {
  TempDir dir;
  Scenario s;
  s.words = {"v106"};
  s.dir = dir.str();
  s.keys = "x@5000";
  auto r = run(s);
  EXPECT_EQ(r.outcome.status, 2);
  EXPECT_GE(r.machine->clock.now_ms(), 5000u);
}

TEST(Harness, ReportSummarisesTheRun) {
  Scenario s;
  auto r = run(s);
  std::string json = host::report_json(*r.machine, r.outcome, host::host_program_view().resends());
  EXPECT_NE(json.find("\"exit_status\": 1"), std::string::npos) << json;
  EXPECT_NE(json.find("\"end\": \"exit\""), std::string::npos);
  for (const char* key : {"virtual_ms", "port_reads", "port_writes", "interrupts", "drives"})
    EXPECT_NE(json.find(std::string("\"") + key + "\""), std::string::npos) << key;
}

}  // namespace

namespace {

// A program view that says what the test tells it.
class StageView : public host::ProgramView {
 public:
  StageView(host::Stage stage, bool followed) : stage_(stage), followed_(followed) {}
  bool followed() const override { return followed_; }
  host::Stage stage() const override { return stage_; }
  int page() const override { return 0; }
  int pages() const override { return 0; }
  int resends() const override { return 0; }
  uint16_t ack_polls() const override { return 0; }
  int chosen_position() const override { return 2; }
  uint8_t console_attribute() const override { return 0x07; }
  std::string drive_error() const override { return {}; }
  std::string drive_version() const override { return {}; }

 private:
  host::Stage stage_;
  bool followed_;
};

// The status row while programming counts the resends in words, one and
// none included, past the program's own 16-bit counter too.
TEST(LiveStatus, CountsTheResendsInWords) {
  const struct {
    uint64_t resends;
    bool waiting;
    const char* says;
  } cases[] = {
      {0, false, "programming page 0 of 0, 0 resends"},
      {1, false, "programming page 0 of 0, 1 resend"},
      {2, true, "programming page 0 of 0, 2 resends: waiting for a key"},
      {76461, false, "programming page 0 of 0, 76461 resends"},
  };
  vpc::Machine m(vpc::MachineConfig{});
  for (const auto& c : cases)
    EXPECT_EQ(
        host::live_status(m, StageView(host::Stage::kProgramming, true), c.waiting, c.resends),
        c.says);
}

// The program's signed 16-bit counter, read now and then, adds up to every
// resend: through its sign change at 32768 and its wrap at 65536, to a
// noisy cable's 76461 (never 76461 - 65536).
TEST(ResendCount, CountsOnPastTheProgramsCounter) {
  for (int step : {1, 1000, 65535}) {
    SCOPED_TRACE(step);
    host::ResendCount count;
    for (int resends = 0; resends <= 76461; resends += step)
      count.observe(static_cast<int16_t>(static_cast<uint16_t>(resends)));
    count.observe(static_cast<int16_t>(static_cast<uint16_t>(76461)));
    EXPECT_EQ(count.total(), 76461u);
  }
}

// Every way a run can end reads as a sentence, for a binary not followed
// (no map file) too.
TEST(EndLine, ReadsAsASentenceForEveryEnd) {
  using host::Stage;
  using vpc::EndKind;
  const struct {
    Stage stage;
    bool followed;
    int status;
    EndKind end;
    const char* printed;
    const char* line;
  } cases[] = {
      {Stage::kBeforeFirstScreen, true, 0, EndKind::Exit, "",
       "vulm-pc: status 0: the program ended before the first screen: nothing was read or sent"},
      {Stage::kBeforeFirstScreen, true, 0, EndKind::Exit, "Hello\r\n",
       "vulm-pc: status 0: the program ended after \"Hello\": nothing was read or sent"},
      {Stage::kDriveQuestion, true, 0, EndKind::Exit, "",
       "vulm-pc: status 0: you left at the drive question: nothing was read or sent"},
      {Stage::kBeforeFirstScreen, true, 64, EndKind::Stopped, "",
       "vulm-pc: status 64: the virtual PC stopped the program before the first screen: nothing "
       "was read or sent"},
      {Stage::kBeforeFirstScreen, false, 3, EndKind::Exit, "",
       "vulm-pc: status 3: the binary ended by itself (not followed: the binary has no map file)"},
      {Stage::kBeforeFirstScreen, false, 124, EndKind::Timeout, "",
       "vulm-pc: status 124: the time limit of 100 ms ran out (not followed: the binary has no "
       "map file)"},
      {Stage::kBeforeFirstScreen, false, 64, EndKind::Stopped, "",
       "vulm-pc: status 64: the virtual PC stopped the program (not followed: the binary has no "
       "map file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    vpc::Machine m(vpc::MachineConfig{});
    m.stdout_text = c.printed;
    host::RunFacts facts;
    facts.status = c.status;
    facts.end = c.end;
    facts.timeout_ms = 100;
    EXPECT_EQ(host::end_line("vulm-pc", m, StageView(c.stage, c.followed), facts), c.line);
  }
}

// In a query the status row says, at every stage, that nothing will be
// sent, and where the program asks, what to answer; with vulm-hw's name
// before it, it fits an 80-column console.
TEST(QueryStatus, SaysNothingWillBeSentAndWhatToAnswer) {
  using host::Stage;
  const struct {
    Stage stage;
    bool waiting;
    const char* status;
  } cases[] = {
      {Stage::kDeviceProbe, false, "query, nothing will be sent: device probe"},
      {Stage::kDriveQuestion, true,
       "query, nothing will be sent: type the drive's number (Esc leaves)"},
      {Stage::kConfirmation, true,
       "query, nothing will be sent: the confirmation is answered for you"},
      {Stage::kLinkCheck, false, "query, nothing will be sent: link check (a key stops it)"},
      {Stage::kVersionQuery, false, "query, nothing will be sent: version query (a key stops it)"},
      {Stage::kNotDriveScreen, true, "query, nothing was sent: not a TALMERO drive: press a key"},
  };
  vpc::Machine m(vpc::MachineConfig{});
  for (const auto& c : cases) {
    std::string status = host::query_status(m, StageView(c.stage, true), c.waiting);
    EXPECT_EQ(status, c.status);
    EXPECT_LE(("vulm-hw: " + status).size(), 80u) << status;
  }
}

}  // namespace
