// SPDX-License-Identifier: GPL-2.0-or-later
// The byte-pair exchange on the wire: the golden port trace of the first two
// query frames, seven port accesses per exchange, the no-drive watch and its
// screen, an empty position, and the refusal to exchange past BinBuf.
#include <gtest/gtest.h>

#include <cstdio>

#include "src/VKT_BFL1.h"
#include "tests/support/firmware_files.h"
#include "tests/support/programming_support.h"
#include "tests/support/screens_diff.h"
#include "tests/support/test_support.h"
#include "tests/support/vpc/param_name.h"
#include "vpc/trace.h"

namespace {

using protocol_support::Exchange;
using protocol_support::read_exchanges;
using testing_support::run;
using testing_support::Scenario;
using testing_support::TempDir;
using testing_support::trace_lines;

const std::string kValidFile = firmware_files::valid_file();

// The default machine (a disk at 0, a TALMERO drive at 2), the drive chosen
// and confirmed, and a key for the done screen long after the run.
Scenario drive_scenario(const TempDir& dir, const std::string& file = kValidFile) {
  return testing_support::flash_scenario(dir, file);
}

// From the query's phase opening on, the first lines of the trace.
std::string from_first_phase(const std::string& trace, size_t lines) {
  std::vector<std::string> all = trace_lines(trace);
  std::string out;
  size_t start = 0;
  // The opening phase: 1 to the sector count of the drive's channel (1).
  const std::string open_phase =
      vpc::out_line(vpc::task_file_port(1, vpc::TaskFile::SectorCount), 1);
  while (start < all.size() && all[start] != open_phase) ++start;
  for (size_t i = start; i < all.size() && i < start + lines; ++i) out += all[i] + "\n";
  return out;
}

TEST(ExchangeTrace, TheFirstTwoQueryFramesGoOutAsTheGoldenTraceHasThem) {
  TempDir dir;
  auto r = run(drive_scenario(dir));
  std::string golden = testing_support::read_file(
      std::string(VULM_SOURCE_DIR) + "/tests/golden/traces/query_first_two_frames.trace");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(from_first_phase(r.trace, 85), golden);
}

TEST(ExchangeTrace, TheQueryIs336ExchangesOfSevenPortAccessesEach) {
  TempDir dir;
  auto r = run(drive_scenario(dir));
  ASSERT_EQ(r.outcome.status, 0);
  protocol_support::Exchanges ex = read_exchanges(r.trace);
  ASSERT_EQ(ex.phase_starts.size(), 2u);
  ASSERT_EQ(ex.phase_starts[0], 0u);
  EXPECT_EQ(ex.phase_starts[1], 336u);
  for (size_t i = 0; i < ex.list.size(); ++i) {
    ASSERT_EQ(ex.list[i].accesses, 7) << "exchange " << i + 1;
    ASSERT_EQ(ex.list[i].ack_polls, 1) << "exchange " << i + 1;
  }
  // 56 frames of six pairs: command 7 once, then command 8.
  for (size_t frame = 0; frame < 56; ++frame) {
    const Exchange& second = ex.list[frame * 6 + 1];
    EXPECT_EQ(second.second, frame == 0 ? 7 : 8) << "frame " << frame;
    EXPECT_EQ(ex.list[frame * 6 + 5].second, frame == 0 ? 0x59 : 0x5A) << "frame " << frame;
  }
  EXPECT_EQ(vulm::L_counter, 0) << "a drive that answers at once is never waited for";
}

// ---- The no-drive watch ---------------------------------------------------------

struct WatchCase {
  const char* name;
  vpc::DeviceKind kind;
  uint32_t ack_reads;
  size_t exchanges;  // query exchanges the PC started
  int last_polls;    // not-acknowledged polls of the last one (-1: it was acknowledged)
};

class NoDriveWatch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(NoDriveWatch, TheNotAcknowledgedPollsOfTheWholeQueryEndAt65535) {
  const WatchCase& c = GetParam();
  TempDir dir;
  Scenario s = drive_scenario(dir);
  testing_support::drive_config(s).kind = c.kind;
  testing_support::drive_config(s).ack_reads = c.ack_reads;
  auto r = run(s);
  protocol_support::Exchanges ex = read_exchanges(r.trace);
  size_t query = ex.phase_starts.size() > 1 ? ex.phase_starts[1] : ex.list.size();
  EXPECT_EQ(query, c.exchanges) << c.name;
  if (c.last_polls < 0) {
    EXPECT_EQ(r.outcome.status, 0) << c.name;
    EXPECT_EQ(static_cast<uint16_t>(vulm::L_counter), c.exchanges * c.ack_reads) << c.name;
    return;
  }
  // The 65535th poll ends the run: no 0x7F strobe, the screen, a key, status 4.
  ASSERT_FALSE(ex.list.empty());
  EXPECT_EQ(ex.list.back().ack_polls, c.last_polls) << c.name;
  EXPECT_EQ(ex.list.back().reply, -1) << c.name;
  std::vector<std::string> all = trace_lines(r.trace);
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2], "getch 78");
  EXPECT_EQ(all.back(), "exit 4");
  EXPECT_EQ(r.outcome.status, 4);
  std::string diff =
      screens_testing::screen_diff(screens_testing::golden_screen("not_a_drive"), r.screen());
  EXPECT_TRUE(diff.empty()) << c.name << ":\n" << diff;
}

INSTANTIATE_TEST_SUITE_P(
    Polls, NoDriveWatch,
    ::testing::Values(
        // Never acknowledges: all 65535 polls in the first exchange.
        WatchCase{"plain ATAPI drive", vpc::DeviceKind::Atapi, 0, 1, 65535},
        // 327 x 200 = 65400; the 135th poll of the 328th exchange is the 65535th.
        WatchCase{"200 polls each", vpc::DeviceKind::Talmero, 200, 328, 135},
        WatchCase{"196 polls each", vpc::DeviceKind::Talmero, 196, 335, 65535 - 334 * 196},
        // 336 x 195 = 65520: the query ends just below the limit.
        WatchCase{"195 polls each", vpc::DeviceKind::Talmero, 195, 336, -1}),
    testing_support::ParamName());

// ---- An empty position -----------------------------------------------------------
// Nothing answers there: sector number reads 0xFF (the empty tertiary
// channel; the missing secondary slave on a channel whose bus floats), so
// the acknowledgement wait ends at its first poll and bit 7 never drops. The version query gives
// up after 65535 polls of one release wait; a key before then stops the run.

struct EmptyCase {
  const char* name;
  int position;
  const char* keys;
  int status;
  vpc::EndKind end;
  int release_polls;  // of the one exchange; 0: more than 1000, fewer than 65535
};

class ExchangeEmptyPosition : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(ExchangeEmptyPosition, TheReleaseWaitEndsOnAKeyOrAfter65535Polls) {
  const EmptyCase& c = GetParam();
  TempDir dir;
  Scenario s = drive_scenario(dir);
  s.keys = c.keys;
  s.machine.channels[1].absent_device = vpc::AbsentDevice::Float;
  auto r = run(s);
  uint16_t base = c.position < 4 ? 0x170 : 0x1E8;
  protocol_support::Exchanges ex = read_exchanges(r.trace, base);
  ASSERT_EQ(ex.list.size(), 1u) << c.name << ": the run ends in the query's first exchange";
  const Exchange& e = ex.list[0];
  EXPECT_EQ(e.ack_polls, 1) << c.name;
  if (c.release_polls == 0) {
    EXPECT_GT(e.release_polls, 1000) << c.name << ": it waited for the key";
    EXPECT_LT(e.release_polls, 65535) << c.name;
    EXPECT_EQ(e.reply, 0x7F) << c.name;
    EXPECT_EQ(vulm::CD_data, 0x7F) << c.name;
  } else {
    // Every read after 0x7F was a poll: no reply read follows the last one.
    EXPECT_EQ(e.release_polls + (e.reply >= 0 ? 1 : 0), c.release_polls) << c.name;
    std::string diff =
        screens_testing::screen_diff(screens_testing::golden_screen("not_a_drive"), r.screen());
    EXPECT_TRUE(diff.empty()) << c.name << ":\n" << diff;
  }
  EXPECT_EQ(vulm::L_counter, 0) << c.name << ": the acknowledgement count is untouched";
  EXPECT_EQ(r.outcome.status, c.status) << c.name;
  EXPECT_EQ(r.outcome.end, c.end) << c.name;
  char strobe[16];
  std::snprintf(strobe, sizeof strobe, "out %04X 7F", base + 2);
  EXPECT_EQ(trace_lines(r.trace, strobe).size(), 1u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ExchangeEmptyPosition,
    ::testing::Values(
        // The query starts about 2990 ms in; 65535 polls take about 66 ms.
        EmptyCase{"key during the release wait", 3, "3 y x@3020", 3, vpc::EndKind::Return, 0},
        EmptyCase{"key for the not-a-drive screen", 3, "3 y x@3500", 4, vpc::EndKind::Exit, 65535},
        EmptyCase{"tertiary slave, a key a minute in", 5, "5 y x@60000", 4, vpc::EndKind::Exit,
                  65535},
        // No key at all: the screen is reached and waits for its key.
        EmptyCase{"tertiary slave, no key", 5, "5 y", 125, vpc::EndKind::KeyWait, 65535}),
    testing_support::ParamName());

TEST(ExchangeEmptyPosition, TheProgrammingLoopsExchangeWaitsForAKeyOnly) {
  // Without the watch the release wait has no poll limit: 200000 polls of
  // an empty position go by before the key at 200 ms ends it.
  vpc::Machine m(vpc::MachineConfig::default_machine());
  vpc::CurrentMachine current(m);
  vulm::reset_exchange();
  vulm::Drive_OFFSET = 0x1E8;
  m.keyboard.push({'x', 200'000'000});
  uint64_t reads = m.port_reads;
  vulm::ExchangeBytePair(false);
  EXPECT_GT(m.port_reads - reads, 150'000u);
  EXPECT_EQ(vulm::CD_data, 0x7F);
  EXPECT_EQ(vulm::DataCount, 2);
  EXPECT_EQ(m.keys_left(), 1u) << "the key stays for the caller";
}

// ---- Past the end of BinBuf --------------------------------------------------------

class ExchangeOverrun : public ::testing::TestWithParam<bool> {};

TEST_P(ExchangeOverrun, ADriveThatKeepsAnsweringZeroStopsThePhaseWithAMessage) {
  TempDir dir;
  Scenario s = drive_scenario(dir);
  if (GetParam()) s.words.push_back("dbg");
  // From the header frame's first pair on, 111 answers of 0: BinBuf is spent.
  for (uint64_t e = 337; e < 337 + 111; ++e)
    testing_support::drive_config(s).faults.replies.push_back({e, 0});
  auto r = run(s);
  protocol_support::Exchanges ex = read_exchanges(r.trace);
  ASSERT_EQ(ex.phase_starts.size(), 2u);
  EXPECT_EQ(ex.list.size() - ex.phase_starts[1], 111u) << "bytes 220 and 221 were the last sent";
  EXPECT_EQ(vulm::DataCount, 222);
  EXPECT_EQ(r.outcome.status, 5);
  EXPECT_EQ(trace_lines(r.trace, "getch").size(), 2u) << "no key wait after the choice";
  // A box below the progress bar, the text red on blue.
  const char* text = "!! Frame too long for the buffer - stopped !!";
  EXPECT_EQ(r.text(13, 13, 14), "╔═");
  // 45 characters centred in 54: four spaces before, five after.
  EXPECT_EQ(r.text(14, 13, 68), "║    " + std::string(text) + "     ║");
  EXPECT_EQ(r.text(15, 67, 68), "═╝");
  EXPECT_EQ(r.attr(19, 14), 0x14);
  EXPECT_EQ(r.attr(13, 14), 0x1E);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExchangeOverrun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "Diagnostic" : "Normal");
                         });

}  // namespace
