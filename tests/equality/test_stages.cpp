// SPDX-License-Identifier: GPL-2.0-or-later
// A key that stops the drive phases, at every stage a key can stop: the end
// line and the terminal's status row name the stage the program was in, from
// the program's own progress, on the host build and on vulm.com alike.
//
// The instants come from the host build on the virtual clock: each boundary
// between two stages is found to the nanosecond (a key is there from its
// arrival on), so that a key lands inside even the pre-pass, which reads
// the firmware file in no time at all. vulm.com, making the same port
// accesses at the same instants, must name the same stage at each.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/cpu/com_run.h"
#include "host/view/end_words.h"
#include "host/view/program_view.h"
#include "host/view/run.h"
#include "vpc/config/key_script.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMs = 1000000;

const host::ComImage& binary() {
  static const host::ComImage image = host::load_com(VULM_COM);
  return image;
}

struct Stop {
  int status = 0;
  std::string stage, end_line, status_row, final_status;
};

// The keys of a script, then one more at at_ns (0: none), on a machine.
Stop run_with_keys(bool on_binary, const std::vector<std::string>& words, const std::string& keys,
                   uint64_t at_ns, const vpc::MachineConfig& config) {
  vpc::Machine m(config);
  m.set_directory(fs::path(VULM_SOURCE_DIR) / "examples");
  const uint64_t timeout_ms = at_ns / kMs + 60000;
  m.set_deadline_ms(timeout_ms);
  for (const vpc::TimedKey& k : vpc::parse_key_script(keys)) m.keyboard.push(k);
  if (at_ns != 0) m.keyboard.push(vpc::TimedKey{'x', at_ns});
  host::RunOutcome r = on_binary ? host::run_com(m, binary(), words) : host::run_program(m, words);
  host::BinaryProgramView binary_view(m, host::kPspSegment, binary().symbols);
  const host::ProgramView& view =
      on_binary ? static_cast<const host::ProgramView&>(binary_view) : host::host_program_view();
  host::RunFacts facts;
  facts.status = r.status;
  facts.end = r.end;
  facts.timeout_ms = timeout_ms;
  facts.flashed_version = "1.06";
  host::see_virtual_drive(facts, m, view);
  return {r.status, host::stage_text(m, view), host::end_line("vulm-pc", m, view, facts),
          host::live_status(m, view, false, static_cast<uint64_t>(view.resends())),
          host::final_status(m, view, r.status)};
}

// "2 y" at once, then a key at at_ns, on the default machine.
Stop stop_at(bool on_binary, const std::vector<std::string>& words, uint64_t at_ns) {
  return run_with_keys(on_binary, words, "2 y", at_ns, vpc::MachineConfig::default_machine());
}

// The first instant after lo at which a key stop no longer names the stage
// it names at lo (hi names another).
uint64_t first_instant_past(const std::vector<std::string>& words, uint64_t lo, uint64_t hi) {
  const std::string stage = stop_at(false, words, lo).stage;
  EXPECT_NE(stop_at(false, words, hi).stage, stage);
  while (hi - lo > 1) {
    uint64_t mid = lo + (hi - lo) / 2;
    (stop_at(false, words, mid).stage == stage ? lo : hi) = mid;
  }
  return hi;
}

// Where a key stopped the default machine's flash, and what had reached
// its drive (holding 1.05) by then.
std::string key_stop_words(const std::string& stage) {
  if (stage == "link check")
    return "during the link check: no version was read; no firmware was sent";
  if (stage == "version query")
    return "during the version query: no version was read; no firmware was sent";
  if (stage == "pre-pass")
    return "after the version query: the drive holds 1.05; no firmware was sent";
  return "at " + stage + ": the flash was not completed; the drive still holds 1.05";
}

class KeyStop : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(KeyStop, NamesTheStageItStopped) {
  ASSERT_TRUE(fs::exists(VULM_COM)) << VULM_COM << " is missing: the DOS build is needed";
  const std::vector<std::string>& words = GetParam();
  // On the default machine the link check ends near 2.99 s, and a whole
  // flash by 3.3 s.
  const uint64_t query = first_instant_past(words, 1000 * kMs, 3000 * kMs);
  const uint64_t prepass = first_instant_past(words, query, 3000 * kMs);
  const uint64_t programming = first_instant_past(words, prepass, 3000 * kMs);
  const struct {
    uint64_t at_ns;
    std::string stage;  // "programming": whatever page, the same on both builds
  } cases[] = {
      {1000 * kMs, "link check"},
      {query - 1, "link check"},
      {query, "version query"},
      {prepass - 1, "version query"},
      {prepass, "pre-pass"},
      {programming - 1, "pre-pass"},
      {programming, "programming page 1 of 514"},
      {2995 * kMs, "programming"},
      {3100 * kMs, "programming"},
  };
  int last_page = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.at_ns) + " ns");
    Stop host = stop_at(false, words, c.at_ns);
    EXPECT_EQ(host.status, 3);
    if (c.stage == "programming") {
      int page = 0, pages = 0;
      ASSERT_EQ(std::sscanf(host.stage.c_str(), "programming page %d of %d", &page, &pages), 2)
          << host.stage;
      EXPECT_GT(page, last_page);  // later keys, later pages
      EXPECT_EQ(pages, 514);
      last_page = page;
    } else {
      EXPECT_EQ(host.stage, c.stage);
    }
    EXPECT_EQ(host.end_line,
              "vulm-pc: status 3: a key stopped the run " + key_stop_words(host.stage));
    EXPECT_EQ(host.final_status, host.stage + ": status 3");
    EXPECT_EQ(host.status_row.rfind(host.stage, 0), 0u) << host.status_row;
    Stop com = stop_at(true, words, c.at_ns);
    EXPECT_EQ(com.status, host.status);
    EXPECT_EQ(com.end_line, host.end_line);
    EXPECT_EQ(com.status_row, host.status_row);
    EXPECT_EQ(com.final_status, host.final_status);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyStop,
                         ::testing::Values(std::vector<std::string>{"v106"},
                                           std::vector<std::string>{"v106", "dbg"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& p) {
                           return p.param.size() == 1 ? "normal" : "diagnostic";
                         });

// The other stages a run ends at, on both builds: the screens the program
// waits at, and what follows the done screen.
TEST(EndStage, EveryScreenARunCanEndAt) {
  ASSERT_TRUE(fs::exists(VULM_COM));
  vpc::MachineConfig plain_atapi = vpc::MachineConfig::default_machine();
  plain_atapi.devices[1].kind = vpc::DeviceKind::Atapi;
  const vpc::MachineConfig normal = vpc::MachineConfig::default_machine();
  const struct {
    std::vector<std::string> words;
    std::string keys;
    uint64_t at_ns;
    const vpc::MachineConfig& machine;
    std::string end_line, final_status;
  } cases[] = {
      {{"v106"},
       "",
       0,
       normal,
       "vulm-pc: status 125: the key script ran out at the drive question: nothing was read or "
       "sent",
       "drive question: status 125"},
      {{"v106"},
       "Esc",
       0,
       normal,
       "vulm-pc: status 0: you left at the drive question: nothing was read or sent",
       "drive question: status 0"},
      {{"v106", "dbg"},
       "2 n",
       0,
       normal,
       "vulm-pc: status 0: declined at the confirmation: nothing was read or sent",
       "confirmation: status 0"},
      {{"v106"},
       "2 y",
       0,
       normal,
       "vulm-pc: status 125: the key script ran out at the done screen: flashed 1.06: the drive "
       "reported the end of programming",
       "done screen: status 125"},
      // A key far later than any flash: the done screen takes it.
      {{"v106"},
       "2 y",
       100000 * kMs,
       normal,
       "vulm-pc: status 0: flashed 1.06: the drive reported the end of programming",
       "done: status 0"},
      {{"v106", "dbg"},
       "2 y",
       100000 * kMs,
       normal,
       "vulm-pc: status 0: flashed 1.06: the drive reported the end of programming",
       "done: status 0"},
      {{"v106"},
       "2 y",
       100000 * kMs,
       plain_atapi,
       "vulm-pc: status 4: position 2 is not a TALMERO drive: no answer to the version query; "
       "nothing was sent",
       "not-a-drive screen: status 4"},
      // Nothing on the tertiary channel: its registers float at 0xFF, so a
      // drive there seems to acknowledge at once and never to release.
      {{"v106"},
       "4 y",
       100000 * kMs,
       normal,
       "vulm-pc: status 4: position 4 is not a TALMERO drive: it acknowledged but never "
       "released during the version query; nothing was sent",
       "not-a-drive screen: status 4"},
      {{"v106", "dbg"},
       "2 y",
       0,
       plain_atapi,
       "vulm-pc: status 125: the key script ran out at the not-a-drive screen: position 2 is "
       "not a TALMERO drive; nothing was sent",
       "not-a-drive screen: status 125"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys + " " + c.end_line);
    for (bool on_binary : {false, true}) {
      SCOPED_TRACE(on_binary ? "vulm.com" : "host build");
      Stop stop = run_with_keys(on_binary, c.words, c.keys, c.at_ns, c.machine);
      EXPECT_EQ(stop.end_line, c.end_line);
      EXPECT_EQ(stop.final_status, c.final_status);
    }
  }
}

// The demo machine's drive takes 50 ms a page: a key 12 s in stops it a
// third of the way, and vulm-pc says so, whichever build runs.
TEST(EndStage, TheDemoKeyStopNamesItsPage) {
  ASSERT_TRUE(fs::exists(VULM_COM));
  const std::string source = VULM_SOURCE_DIR;
  for (const std::string& com : {std::string(), " --com " + std::string(VULM_COM)}) {
    SCOPED_TRACE(com);
    std::string err = testing::TempDir() + "vulm-demo-stop.txt";
    std::string cmd = std::string(VULM_BINARY_DIR) + "/vulm-pc --machine " + source +
                      "/examples/demo-machine.toml --dir " + source + "/examples" + com +
                      " --keys '2 y x@12000' -- v106 >/dev/null 2>" + err;
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 3);
    std::ifstream in(err);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line,
              "vulm-pc: status 3: a key stopped the run at programming page 180 of 514: the flash "
              "was not completed; the drive still holds 1.05");
  }
}

}  // namespace
