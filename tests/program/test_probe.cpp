// SPDX-License-Identifier: GPL-2.0-or-later
// The device probe and the question: the exact port sequence of every
// position, the line each position gets and its colours, the question box,
// the key rules, and the time limit on a device that stays busy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "src/VKT_BFL1.h"
#include "src/VKT_BHRD.h"
#include "src/platform/console.h"
#include "tests/support/devices_support.h"
#include "tests/support/test_support.h"

namespace {

using devices_support::Device;
using devices_support::golden_trace;
using devices_support::machine_with;
using devices_support::run_observed;
using devices_support::screen_text;
using testing_support::Scenario;
using testing_support::TempDir;
using vpc::DeviceKind;

constexpr uint8_t kRed = 4;
constexpr uint8_t kYellow = 14;

// The machine of the golden probe trace.
vpc::MachineConfig probe_machine() {
  return machine_with({{0, DeviceKind::Ata, 2},
                       {1, DeviceKind::Atapi, 0},
                       {5, DeviceKind::Talmero, 2},
                       {6, DeviceKind::Atapi, 3},
                       {7, DeviceKind::Ata, 0}});
}

struct ProbeRun : ::testing::Test {
  TempDir dir;
  void SetUp() override { dir.write("v106.vrd", devices_support::kFirmware); }
  Scenario scenario(const vpc::MachineConfig& machine, const std::string& keys) {
    Scenario s;
    s.machine = machine;
    s.words = {"v106"};
    s.dir = dir.str();
    s.keys = keys;
    return s;
  }
};

TEST_F(ProbeRun, WalksTheEightPositionsInTableOrderWithTheExactPortSequence) {
  auto r = run_observed(scenario(probe_machine(), "Esc"));
  EXPECT_EQ(r.lines(), golden_trace("probe.trace"));
  EXPECT_EQ(r.outcome.status, 0);
  EXPECT_EQ(r.outcome.end, vpc::EndKind::Exit);
}

// Every golden trace is what the rules give: none was edited to match the code.
TEST(GoldenTraces, AreWhatTheirGeneratorWrites) {
  if (std::system("python3 --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  std::string cmd =
      std::string("python3 '") + VULM_SOURCE_DIR + "/tests/golden/traces/make_traces.py' --check";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

struct Line {
  const char* name;
  bool atapi;
};
const Line kProbeMachineLines[8] = {
    {"Primary Master", false},  {"Primary Slave", true}, {"Secondary Master", false},
    {"Secondary Slave", false}, {"3rd Master", false},   {"3rd Slave", true},
    {"4th Master", true},       {"4th Slave", false},
};

void expect_probe_lines(const vpc::Machine& m, const Line (&lines)[8]) {
  // The background is the device screen's and is never changed here.
  const uint8_t background = m.cell_attr(15, 9) & 0x70;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("position " + std::to_string(i));
    const int row = 10 + i;
    const std::string number = "(" + std::to_string(i) + ")";
    const std::string verdict = lines[i].atapi ? "ATAPI Device" : "Non ATAPI Device";
    const int name_end = 20 + static_cast<int>(std::string(lines[i].name).size()) - 1;
    const int verdict_end = 42 + static_cast<int>(verdict.size()) - 1;
    EXPECT_EQ(screen_text(m, row, 16, 18), number);
    EXPECT_EQ(screen_text(m, row, 20, name_end), lines[i].name);
    EXPECT_EQ(screen_text(m, row, 42, verdict_end), verdict);
    auto colour_of = [&](int column) { return m.cell_attr(column - 1, row - 1) & 0x0F; };
    for (int c = 16; c <= 18; ++c) EXPECT_EQ(colour_of(c), kYellow) << "column " << c;
    for (int c = 20; c <= name_end; ++c) EXPECT_EQ(colour_of(c), kYellow) << "column " << c;
    for (int c = 42; c <= verdict_end; ++c)
      EXPECT_EQ(colour_of(c), lines[i].atapi ? kRed : kYellow) << "column " << c;
    for (int c : {16, 20, 42, verdict_end})
      EXPECT_EQ(m.cell_attr(c - 1, row - 1) & 0x70, background) << "column " << c;
  }
}

TEST_F(ProbeRun, ShowsEachPositionsLineWithOnlyAtapiDeviceInRed) {
  auto r = run_observed(scenario(probe_machine(), "Esc"));
  expect_probe_lines(*r.machine, kProbeMachineLines);
  // After the probe the text colour is yellow again.
  EXPECT_EQ(vulm::console_state().attribute & 0x0F, kYellow);
}

TEST_F(ProbeRun, WithNoPacketDeviceAnywhereEveryLineIsYellow) {
  auto r =
      run_observed(scenario(machine_with({{0, DeviceKind::Ata}, {3, DeviceKind::Ata}}), "Esc"));
  Line lines[8];
  for (int i = 0; i < 8; ++i) lines[i] = {kProbeMachineLines[i].name, false};
  expect_probe_lines(*r.machine, lines);
}

TEST_F(ProbeRun, EveryRunNumbersThePositionsFromZeroAgain) {
  run_observed(scenario(probe_machine(), "Esc"));
  auto second = run_observed(scenario(probe_machine(), "Esc"));
  expect_probe_lines(*second.machine, kProbeMachineLines);
}

TEST_F(ProbeRun, DrawsTheQuestionBoxBelowTheDeviceBox) {
  auto r = run_observed(scenario(probe_machine(), "Esc"));
  std::string top = "╔", bottom = "╚";
  for (int i = 0; i < 54; ++i) top += "═", bottom += "═";
  top += "╗";
  bottom += "╝";
  EXPECT_EQ(screen_text(*r.machine, 20, 14, 69), top);
  EXPECT_EQ(screen_text(*r.machine, 21, 14, 69),
            "║   Enter the Drive number to be upgraded 0-7          ║");
  EXPECT_EQ(screen_text(*r.machine, 22, 14, 69), bottom);
  for (int c = 14; c <= 69; ++c) EXPECT_EQ(r.machine->cell_attr(c - 1, 20) & 0x0F, kYellow) << c;
  // The cursor waits two columns right of the "7".
  EXPECT_EQ(vulm::console_state().column, 60);
  EXPECT_EQ(vulm::console_state().row, 21);
}

TEST_F(ProbeRun, EscAsTheFirstKeyEndsWithStatusZeroAndTheScreenUntouched) {
  std::string at_the_key;
  auto r =
      run_observed(scenario(probe_machine(), "Esc"), [&](const std::string& line, vpc::Machine& m) {
        if (line == "getch 1B") at_the_key = testing_support::screen_dump(m);
      });
  EXPECT_EQ(r.outcome.status, 0);
  EXPECT_EQ(r.outcome.end, vpc::EndKind::Exit);
  ASSERT_FALSE(at_the_key.empty());
  EXPECT_EQ(testing_support::screen_dump(*r.machine), at_the_key);
}

// Keys that are not a position put "*" at column 60 of row 21 and the
// question stays open.
TEST_F(ProbeRun, KeysOutsideZeroToSevenAnswerWithAStar) {
  const struct {
    const char* keys;
    int reads;  // how many keys the BIOS gives (an extended key is one)
  } cases[] = {{"8", 1},    {"9", 1},    {"A", 1},    {"Enter", 1}, {"Space", 1}, {"/", 1},
               {"0x80", 1}, {"0xB3", 1}, {"0xFF", 1}, {"Up", 1},    {"F1", 1},    {"8 9 A", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    auto r = run_observed(scenario(probe_machine(), std::string(c.keys) + " Esc"));
    EXPECT_EQ(screen_text(*r.machine, 21, 60, 60), "*");
    EXPECT_EQ(r.machine->cell_attr(59, 20) & 0x0F, kYellow);
    EXPECT_EQ(testing_support::trace_lines(r.trace, "getch").size(),
              static_cast<size_t>(c.reads + 1));
    EXPECT_EQ(vulm::console_state().column, 61);
    EXPECT_EQ(r.outcome.status, 0);
    EXPECT_EQ(r.outcome.end, vpc::EndKind::Exit);
  }
}

// An extended key is two codes to getch, each judged on its own: the 0 gets
// a star, and a scan code from "0" to "7" is taken as a position (#3300,
// Alt with the comma key, chooses 3). The scan code comes without a BIOS
// read, so the trace shows the one read.
TEST_F(ProbeRun, TheSecondCodeOfAnExtendedKeyCanChooseAPosition) {
  auto r = run_observed(scenario(probe_machine(), "#3300 n"));
  EXPECT_EQ(vulm::Drive2_B_upgraded, 3);
  EXPECT_EQ(testing_support::trace_lines(r.trace, "getch"),
            (std::vector<std::string>{"getch 00", "getch 6E"}));
}

// ---- the question on its own: the answer and what it leaves ----

struct Question : ::testing::Test {
  vpc::Machine machine{vpc::MachineConfig{}};
  vpc::CurrentMachine scope{machine};
  void SetUp() override {
    vulm::console_start(1, 1, 0x1E);
    vulm::program_start();
  }
  void keys(const std::string& script) {
    for (const vpc::TimedKey& k : vpc::parse_key_script(script)) machine.keyboard.push(k);
  }
};

TEST_F(Question, ReturnsTheDigitAndShowsItWhereTheStarsWere) {
  keys("9 x Enter 3");
  EXPECT_EQ(vulm::SelectATAPI_Device(), 3);
  EXPECT_EQ(screen_text(machine, 21, 60, 61), "3 ");
  EXPECT_EQ(vulm::console_state().column, 61);
  EXPECT_EQ(machine.keys_left(), 0u) << "every key was taken";
}

TEST_F(Question, EachDigitFromZeroToSevenIsItsPosition) {
  for (int digit = 0; digit <= 7; ++digit) {
    keys(std::to_string(digit));
    EXPECT_EQ(vulm::SelectATAPI_Device(), digit);
    EXPECT_EQ(screen_text(machine, 21, 60, 60), std::to_string(digit));
  }
}

TEST_F(Question, EscAfterWrongKeysEndsTheProgramWithStatusZero) {
  keys("8 Esc 1");
  try {
    vulm::SelectATAPI_Device();
    FAIL() << "Esc must end the program";
  } catch (const vpc::RunEnd& end) {
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.kind, vpc::EndKind::Exit);
  }
  EXPECT_EQ(screen_text(machine, 21, 60, 60), "*");
  ASSERT_EQ(machine.keys_left(), 1u) << "nothing after Esc is read";
  ASSERT_TRUE(machine.key_waiting());
  EXPECT_EQ(machine.bios.take_key() & 0xFF, '1');
}

// ---- one position, against a device that answers as the test says ----

// Status reads follow a script (its last value repeats); the cylinder
// registers hold fixed values.
class ScriptedDevice : public vpc::IdeDevice {
 public:
  ScriptedDevice(std::vector<uint8_t> status, uint8_t high, uint8_t low)
      : status_(std::move(status)), high_(high), low_(low) {}
  uint8_t read(vpc::TaskFile reg) override {
    switch (reg) {
      case vpc::TaskFile::StatusCommand:
        return next_ < status_.size() ? status_[next_++] : status_.back();
      case vpc::TaskFile::CylinderHigh:
        return high_;
      case vpc::TaskFile::CylinderLow:
        return low_;
      default:
        return 0x00;
    }
  }
  void write(vpc::TaskFile, uint8_t) override {}

 private:
  std::vector<uint8_t> status_;
  size_t next_ = 0;
  uint8_t high_, low_;
};

struct OnePositionCase {
  const char* name;
  std::vector<uint8_t> status;
  uint8_t high, low;
  std::vector<std::string> trace;  // from the status reads to the cylinder reads
  bool atapi;
};

class OnePosition : public ProbeRun, public ::testing::WithParamInterface<OnePositionCase> {};

TEST_P(OnePosition, WaitsOnExactlyEightyAndReadsCylinderLowOnlyAfterEB) {
  const OnePositionCase& c = GetParam();
  auto r = run_observed(scenario(vpc::MachineConfig{}, "Esc"), {}, [&](vpc::Machine& m) {
    m.channels[1].attach(1, std::make_unique<ScriptedDevice>(c.status, c.high, c.low));
  });
  // Position 3: from its reset to the next position's select.
  auto lines = devices_support::slice(r.lines(), "out 0176 B0", "out 01EE A0");
  ASSERT_GE(lines.size(), 3u);
  ASSERT_EQ(lines[1], "out 0177 08");
  std::vector<std::string> between(lines.begin() + 2, lines.end() - 1);
  EXPECT_EQ(between, c.trace);
  EXPECT_EQ(screen_text(*r.machine, 13, 42, 57), c.atapi ? "ATAPI Device    " : "Non ATAPI Device");
}

const std::vector<std::string> kSignatureReads = {"in 0175 EB", "in 0174 14"};

std::vector<std::string> reads(std::initializer_list<const char*> status_values,
                               std::initializer_list<const char*> second_wait,
                               std::vector<std::string> cylinders) {
  std::vector<std::string> out;
  for (const char* v : status_values) out.push_back(std::string("in 0177 ") + v);
  out.push_back("delay 111");
  for (const char* v : second_wait) out.push_back(std::string("in 0177 ") + v);
  out.insert(out.end(), cylinders.begin(), cylinders.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OnePosition,
    ::testing::Values(
        OnePositionCase{"status_81_ends_the_wait",
                        {0x81},
                        0xEB,
                        0x14,
                        reads({"81"}, {"81"}, kSignatureReads),
                        true},
        OnePositionCase{"status_90_ends_the_wait",
                        {0x90},
                        0xEB,
                        0x14,
                        reads({"90"}, {"90"}, kSignatureReads),
                        true},
        OnePositionCase{"status_D0_after_two_80",
                        {0x80, 0x80, 0xD0},
                        0xEB,
                        0x14,
                        reads({"80", "80", "D0"}, {"D0"}, kSignatureReads),
                        true},
        OnePositionCase{"status_FF_ends_the_wait",
                        {0xFF},
                        0xEB,
                        0x14,
                        reads({"FF"}, {"FF"}, kSignatureReads),
                        true},
        OnePositionCase{"busy_again_after_the_delay",
                        {0x50, 0x80, 0x80, 0x50},
                        0xEB,
                        0x14,
                        reads({"50"}, {"80", "80", "50"}, kSignatureReads),
                        true},
        OnePositionCase{"high_EB_low_wrong",
                        {0x00},
                        0xEB,
                        0x15,
                        reads({"00"}, {"00"}, {"in 0175 EB", "in 0174 15"}),
                        false},
        OnePositionCase{
            "low_14_high_wrong", {0x00}, 0xEA, 0x14, reads({"00"}, {"00"}, {"in 0175 EA"}), false},
        OnePositionCase{
            "cylinders_swapped", {0x00}, 0x14, 0xEB, reads({"00"}, {"00"}, {"in 0175 14"}), false}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- the time limit ----

TEST_F(ProbeRun, ADeviceThatStaysBusyIsGivenUpAfter31SecondsAndTheProbeGoesOn) {
  vpc::MachineConfig m = probe_machine();
  m.devices.push_back({});
  m.devices.back().position = 3;
  m.devices.back().kind = DeviceKind::Atapi;
  m.devices.back().faults.stuck_busy = true;
  m.io_ns = 1000000;  // one port access takes a millisecond: fewer polls for the same time
  uint64_t reset_ms = 0, next_ms = 0;
  auto r = run_observed(scenario(m, "Esc"), [&](const std::string& line, vpc::Machine& machine) {
    if (line == "out 0176 B0") reset_ms = machine.clock.now_ms();
    if (line == "out 01EE A0") next_ms = machine.clock.now_ms();
  });
  auto lines = devices_support::slice(r.lines(), "out 0176 B0", "out 01EE A0");
  ASSERT_GE(lines.size(), 4u);
  ASSERT_EQ(lines[1], "out 0177 08");
  // Nothing but polls of a status that reads 0x80, for at least 31 seconds
  // of the clock and not much more; no delay, no cylinder read.
  for (size_t i = 2; i + 1 < lines.size(); ++i) ASSERT_EQ(lines[i], "in 0177 80") << i;
  EXPECT_GE(next_ms - reset_ms, 31000u);
  EXPECT_LE(next_ms - reset_ms, 31200u);

  Line expected[8];
  for (int i = 0; i < 8; ++i) expected[i] = kProbeMachineLines[i];
  expect_probe_lines(*r.machine, expected);
  EXPECT_EQ(r.outcome.status, 0);
}

// The BIOS tick count goes back to 0 at midnight: a wait that spans it must
// still last its 31 seconds, neither give up at once nor run for ever.
TEST_F(ProbeRun, TheTimeLimitHoldsAcrossMidnight) {
  vpc::MachineConfig m = machine_with({{3, DeviceKind::Atapi, 2, -1, 1, true}});
  m.io_ns = 1000000;
  Scenario s = scenario(m, "Esc");
  s.timeout_ms = 48ull * 3600 * 1000;
  uint64_t reset_ms = 0, next_ms = 0;
  auto r = run_observed(
      s,
      [&](const std::string& line, vpc::Machine& machine) {
        if (line == "out 0176 B0") reset_ms = machine.clock.now_ms();
        if (line == "out 01EE A0") next_ms = machine.clock.now_ms();
      },
      // Ten seconds before the tick count's midnight (0x1800B0 ticks).
      [](vpc::Machine& machine) { machine.clock.advance_ns(86390ull * 1000000000); });
  ASSERT_GT(reset_ms, 0u);
  EXPECT_GE(next_ms - reset_ms, 31000u);
  EXPECT_LE(next_ms - reset_ms, 31200u);
  EXPECT_EQ(screen_text(*r.machine, 13, 42, 57), "Non ATAPI Device");
}

}  // namespace
