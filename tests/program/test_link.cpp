// SPDX-License-Identifier: GPL-2.0-or-later
// The link check: up to 50 cycles of select, status look, select, 1 ms and
// 0xE4, ended early when more than 50 interrupts came back; the counters of
// the diagnostic layout; the chosen position's ports and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/VKT_BFL1.h"
#include "src/VKT_BINT.h"
#include "tests/support/devices_support.h"
#include "tests/support/test_support.h"
#include "vpc/trace.h"

namespace {

using devices_support::Device;
using devices_support::machine_with;
using devices_support::run_observed;
using devices_support::screen_text;
using testing_support::Scenario;
using testing_support::TempDir;
using vpc::DeviceKind;

// What the status shows after each aborted READ BUFFER of a packet device.
constexpr int kAborted = 0x41;

std::string hex_line(const char* op, int port, int value) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %04X %02X", op, port, value);
  return text;
}

// The port events the link check must produce, step by step.
struct ExpectedCheck {
  int base;
  int select;
  std::vector<std::string> lines;

  void add(const std::string& l) { lines.push_back(l); }
  void install() {
    add(hex_line("out", base + 6, select));
    for (const char* l : {"cli", "getvect 77", "setvect 77", "in 00A1 8F", "out 00A1 00",
                          "out 00A0 67", "out 0020 62", "out 00A1 00", "sti"})
      add(l);
  }
  void cycle(int status) {
    add("delay 41");
    add(hex_line("out", base + 6, select));
    add(hex_line("in", base + 7, status));
    add(hex_line("out", base + 6, select));
    add("delay 1");
    add(hex_line("out", base + 7, 0xE4));
  }
  // One interrupt as the hook takes it, or as the BIOS routine does.
  void hooked_irq() {
    for (const char* l : {"irq 15", "out 00A0 67", "out 0020 62"}) add(l);
  }
  void bios_irq(int irq) {
    add("irq " + std::to_string(irq));
    add("out 00A0 20");
    add("out 0020 20");
  }
  void remove() {
    add("setvect 77");
    add("out 00A1 8F");
  }
};

struct LinkRun : ::testing::Test {
  TempDir dir;
  void SetUp() override { dir.write("v106.vrd", devices_support::kFirmware); }
  Scenario scenario(const std::vector<Device>& devices, const std::string& keys,
                    bool diagnostic = false) {
    Scenario s;
    s.machine = machine_with(devices);
    s.words = {"v106"};
    if (diagnostic) s.words.push_back("dbg");
    s.dir = dir.str();
    s.keys = keys;
    return s;
  }
};

// The trace from the link check's first select to the removal's mask write.
std::vector<std::string> link_check_part(const std::vector<std::string>& lines,
                                         const std::string& first_select) {
  auto confirm = std::find(lines.begin(), lines.end(), "getch 79");
  if (confirm == lines.end() || confirm + 1 == lines.end() || *(confirm + 1) != first_select)
    return {};
  auto sti = std::find(confirm, lines.end(), "sti");
  auto removal = std::find(sti, lines.end(), "setvect 77");
  if (removal == lines.end() || removal + 1 == lines.end()) return {};
  return std::vector<std::string>(confirm + 1, removal + 2);
}

TEST_F(LinkRun, WithoutInterruptsRunsAllFiftyCycles) {
  // An ATAPI device at position 5 wired to IRQ 15 that never interrupts.
  auto r = run_observed(scenario({{5, DeviceKind::Atapi, 2, 15, 0}}, "5 y"));
  ExpectedCheck want{0x1E8, 0xB0, {}};
  want.install();
  want.cycle(0x00);                                   // the status the probe's reset left
  for (int i = 1; i < 50; ++i) want.cycle(kAborted);  // each READ BUFFER was aborted
  want.remove();
  EXPECT_EQ(link_check_part(r.lines(), "out 01EE B0"), want.lines);
  EXPECT_EQ(vulm::counter_IRQ, 50);
  EXPECT_EQ(vulm::NumberOfIDE_Interrupts, 0);
}

TEST_F(LinkRun, TwoInterruptsPerCommandEndTheCheckAfterTheTwentySixthCommand) {
  auto r = run_observed(scenario({{5, DeviceKind::Atapi, 2, 15, 2}}, "5 y"));
  ExpectedCheck want{0x1E8, 0xB0, {}};
  want.install();
  for (int i = 0; i < 26; ++i) {
    want.cycle(i == 0 ? 0x00 : kAborted);
    want.hooked_irq();
    want.hooked_irq();  // the second waits for the first one's end
  }
  // 52 interrupts: the 27th cycle waits its 41 ms and leaves without a command.
  want.add("delay 41");
  want.remove();
  auto part = link_check_part(r.lines(), "out 01EE B0");
  EXPECT_EQ(part, want.lines);
  auto golden = devices_support::golden_trace("link_early_end.trace");
  ASSERT_GE(part.size(), golden.size());
  EXPECT_EQ(std::vector<std::string>(part.end() - static_cast<long>(golden.size()), part.end()),
            golden);
  EXPECT_EQ(vulm::counter_IRQ, 26);
  EXPECT_EQ(vulm::NumberOfIDE_Interrupts, 52);
}

TEST_F(LinkRun, ADriveOnThePrimaryChannelInterruptsOnIrq14WhichTheHookDoesNotCount) {
  auto r = run_observed(scenario({{1, DeviceKind::Atapi, 2, -1, 1}}, "1 y"));
  ExpectedCheck want{0x1F0, 0xB0, {}};
  want.install();
  // Each command's interrupt arrives at the next call: the next cycle's
  // wait, or for the last one the removal.
  for (int i = 0; i < 50; ++i) {
    want.cycle(i == 0 ? 0x00 : kAborted);
    want.bios_irq(14);
  }
  want.remove();
  EXPECT_EQ(link_check_part(r.lines(), "out 01F6 B0"), want.lines);
  EXPECT_EQ(vulm::NumberOfIDE_Interrupts, 0);
}

// The link check's command: READ BUFFER to position 5's status/command.
const std::string kReadBufferToPosition5 =
    vpc::out_line(vpc::task_file_port(2, vpc::TaskFile::StatusCommand), 0xE4);

TEST_F(LinkRun, AKeyWaitingDoesNotShortenTheCheck) {
  auto r = run_observed(scenario({{5, DeviceKind::Atapi, 2, 15, 0}}, "5 y x"));
  auto part = link_check_part(r.lines(), "out 01EE B0");
  EXPECT_EQ(std::count(part.begin(), part.end(), kReadBufferToPosition5), 50);
}

TEST_F(LinkRun, WithPositionFiveChosenEveryDriveAccessGoesToItsPortsAndSelectValue) {
  auto r = run_observed(scenario({{0, DeviceKind::Ata},
                                  {2, DeviceKind::Talmero},
                                  {4, DeviceKind::Atapi},
                                  {5, DeviceKind::Talmero, 2, 15, 1}},
                                 "5 y"));
  auto lines = r.lines();
  auto confirm = std::find(lines.begin(), lines.end(), "getch 79");
  ASSERT_NE(confirm, lines.end());
  int drive_accesses = 0;
  for (auto it = confirm + 1; it != lines.end(); ++it) {
    const std::string& l = *it;
    if (l.rfind("in ", 0) != 0 && l.rfind("out ", 0) != 0) continue;
    int port = std::stoi(l.substr(l.find(' ') + 1, 4), nullptr, 16);
    if (port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1) continue;
    ++drive_accesses;
    EXPECT_TRUE(port >= 0x1E8 && port <= 0x1EF) << l;
    if (port == 0x1EE && l[0] == 'o') {
      EXPECT_EQ(l, "out 01EE B0");
    }
  }
  EXPECT_GE(drive_accesses, 1 + 50 * 4);
}

TEST_F(LinkRun, TheActivityBarIsGreenAfterOneInterruptAndBlackAfterTwo) {
  std::vector<std::pair<int, int>> bar_after;  // {char, attribute} of the bar's first cell
  std::vector<bool> whole_bar_alike;
  bool hooked = false;
  auto r = run_observed(scenario({{5, DeviceKind::Atapi, 2, 15, 1}}, "5 y"),
                        [&](const std::string& line, vpc::Machine& m) {
                          if (line == "sti") hooked = true;
                          if (line == "setvect 77" && hooked) hooked = false;
                          // The routine's last write: the bar is drawn by then.
                          if (!hooked || line != "out 0020 62" || bar_after.size() == 2) return;
                          bar_after.emplace_back(m.cell_char(9, 9), m.cell_attr(9, 9));
                          bool alike = true;
                          for (int c = 9; c <= 72; ++c)
                            alike &=
                                m.cell_char(c, 9) == 0xDB && m.cell_attr(c, 9) == m.cell_attr(9, 9);
                          whole_bar_alike.push_back(alike);
                        });
  ASSERT_EQ(bar_after.size(), 2u);
  EXPECT_EQ(bar_after[0], std::make_pair(0xDB, 0x02));
  EXPECT_EQ(bar_after[1], std::make_pair(0xDB, 0x00));
  EXPECT_TRUE(whole_bar_alike[0]);
  EXPECT_TRUE(whole_bar_alike[1]);
}

TEST_F(LinkRun, TheDiagnosticLayoutShowsBothCountersAfterEveryCycle) {
  std::vector<std::string> row15;  // at the start of each cycle, and at the removal
  std::vector<int> colours;
  bool hooked = false;
  auto r = run_observed(scenario({{5, DeviceKind::Atapi, 2, 15, 0}}, "5 y", true),
                        [&](const std::string& line, vpc::Machine& m) {
                          if (line == "sti") hooked = true;
                          if (!hooked || (line != "delay 41" && line != "setvect 77")) return;
                          row15.push_back(screen_text(m, 15, 10, 17));
                          colours.push_back(m.cell_attr(9, 14));
                          if (line == "setvect 77") hooked = false;
                        });
  ASSERT_EQ(row15.size(), 51u);
  EXPECT_EQ(row15[1], "0     0 ");  // after the first cycle
  EXPECT_EQ(row15[2], "1     0 ");
  EXPECT_EQ(row15[10], "9     0 ");
  EXPECT_EQ(row15[11], "10     0");
  EXPECT_EQ(row15[50], "49     0");  // after the last
  EXPECT_EQ(colours[50] & 0x0F, 14) << "yellow, as the link-check screen left it";
}

TEST_F(LinkRun, TheDiagnosticCountersShowTheInterruptsCountedSoFar) {
  std::vector<std::string> row15;
  bool hooked = false;
  run_observed(scenario({{5, DeviceKind::Atapi, 2, 15, 2}}, "5 y", true),
               [&](const std::string& line, vpc::Machine& m) {
                 if (line == "sti") hooked = true;
                 if (hooked && line == "delay 41") row15.push_back(screen_text(m, 15, 10, 18));
                 if (line == "setvect 77") hooked = false;
               });
  ASSERT_EQ(row15.size(), 27u);
  // A command's interrupts are taken at the next platform call, the cursor
  // move before the print, so each cycle's line counts them already.
  EXPECT_EQ(row15[1], "0     2  ");
  EXPECT_EQ(row15[2], "1     4  ");
  EXPECT_EQ(row15[26], "25     52");
}

TEST_F(LinkRun, TheNormalLayoutPrintsNoCounters) {
  std::string at_install, at_removal;
  bool hooked = false;
  run_observed(scenario({{5, DeviceKind::Atapi, 2, 15, 0}}, "5 y"),
               [&](const std::string& line, vpc::Machine& m) {
                 if (line == "sti") hooked = true;
                 // The first cycle's wait: the link-check screen is drawn.
                 if (hooked && line == "delay 41" && at_install.empty())
                   at_install = screen_text(m, 15, 1, 80);
                 if (hooked && line == "setvect 77") {
                   hooked = false;
                   at_removal = screen_text(m, 15, 1, 80);
                 }
               });
  ASSERT_FALSE(at_install.empty());
  EXPECT_EQ(at_removal, at_install);
}

// The same early end from a machine file, as vulm-pc reads it.
TEST_F(LinkRun, AMachineFilesIrqKeysReachTheDevice) {
  Scenario s = scenario({}, "5 y");
  s.machine = vpc::parse_machine_toml(R"(
[[device]]
position = 5
kind = "atapi"
irq = 15
irqs_per_command = 2
)",
                                      "link.toml");
  auto r = run_observed(s);
  auto part = link_check_part(r.lines(), "out 01EE B0");
  EXPECT_EQ(std::count(part.begin(), part.end(), kReadBufferToPosition5), 26);
  EXPECT_EQ(std::count(part.begin(), part.end(), "irq 15"), 52);
}

}  // namespace
