// SPDX-License-Identifier: GPL-2.0-or-later
// The IRQ 15 hook: installation steps in their order, the routine's count,
// activity bar and two end-of-interrupt writes, and removal, once or twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/VKT_BFL1.h"
#include "src/VKT_BINT.h"
#include "src/VKT_BPRT.h"
#include "src/platform/console.h"
#include "tests/support/devices_support.h"
#include "tests/support/test_support.h"

namespace {

using devices_support::golden_trace;
using vpc::DeviceKind;

// A machine current on this thread, the program at its start state with the
// video writer set up, and the trace of what the program does.
class Hook : public ::testing::Test {
 protected:
  void start(uint8_t slave_mask = 0x8F) {
    TearDown();
    scope_.reset();
    vpc::MachineConfig config;
    config.slave_mask = slave_mask;
    seen_ = 0;
    machine_ = std::make_unique<vpc::Machine>(config);
    scope_ = std::make_unique<vpc::CurrentMachine>(*machine_);
    vulm::console_start(1, 1, 0x07);
    vulm::program_start();
    vulm::init_dprint();
    bios_routine_ = machine_->get_vector(0x77);
    stream_ = open_memstream(&buffer_, &size_);
    trace_ = std::make_unique<vpc::Trace>(stream_);
    machine_->set_trace(trace_.get());
  }
  void TearDown() override {
    if (!stream_) return;
    machine_->set_trace(nullptr);
    std::fclose(stream_);
    std::free(buffer_);
    stream_ = nullptr;
    buffer_ = nullptr;
  }
  // The trace since the last call.
  std::vector<std::string> events() {
    std::fflush(stream_);
    std::string all(buffer_, size_);
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return testing_support::trace_lines(fresh);
  }
  // An interrupt request, and the next instruction boundary.
  void interrupt(int irq) {
    machine_->pic.raise(irq);
    machine_->instruction_boundary();
  }
  // The activity bar: row 9, columns 9 to 72 of text memory.
  void expect_bar(uint8_t attribute) {
    for (int column = 9; column <= 72; ++column) {
      ASSERT_EQ(machine_->cell_char(column, 9), 0xDB) << column;
      ASSERT_EQ(machine_->cell_attr(column, 9), attribute) << column;
    }
    EXPECT_EQ(machine_->cell_char(8, 9), ' ');
    EXPECT_EQ(machine_->cell_char(73, 9), ' ');
  }
  vpc::Machine& m() { return *machine_; }
  vulm::vector_t bios_routine_ = nullptr;

 private:
  std::unique_ptr<vpc::Machine> machine_;
  std::unique_ptr<vpc::CurrentMachine> scope_;
  std::FILE* stream_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
  size_t seen_ = 0;
  std::unique_ptr<vpc::Trace> trace_;
};

TEST_F(Hook, InstallsWithInterruptsOffAndTakesALatchedRequestOnlyAfterwards) {
  start();
  m().pic.raise(15);  // masked by the BIOS until the hook opens the line
  vulm::RedirectIDE_Interrupt();
  m().instruction_boundary();
  EXPECT_EQ(events(), golden_trace("hook_install.trace"));
  EXPECT_EQ(vulm::NumberOfIDE_Interrupts, 1);
  EXPECT_EQ(m().get_vector(0x77), &vulm::New_IDE_func);
  EXPECT_EQ(m().pic.mask(1), 0x00);
  EXPECT_EQ(m().pic.mask(0), 0xB8) << "the master's mask is left alone";
  EXPECT_EQ(m().pic.in_service(1), 0x00);
  EXPECT_EQ(m().pic.in_service(0), 0x00);
}

TEST_F(Hook, EachInterruptCountsFlipsTheBarAndEndsWithTwoSpecificEnds) {
  start();
  vulm::RedirectIDE_Interrupt();
  events();
  EXPECT_EQ(m().cell_char(9, 9), ' ') << "no interrupt, no bar";

  interrupt(15);
  EXPECT_EQ(vulm::NumberOfIDE_Interrupts, 1);
  expect_bar(0x02);  // green
  // Nothing else: no register of the drive is read, the old routine is not called.
  EXPECT_EQ(events(), (std::vector<std::string>{"irq 15", "out 00A0 67", "out 0020 62"}));

  interrupt(15);
  EXPECT_EQ(vulm::NumberOfIDE_Interrupts, 2);
  expect_bar(0x00);  // black again

  interrupt(15);
  EXPECT_EQ(vulm::NumberOfIDE_Interrupts, 3);
  expect_bar(0x02);
}

TEST_F(Hook, OtherLinesStillGoToTheBiosAndAreNotCounted) {
  start();
  vulm::RedirectIDE_Interrupt();
  events();
  interrupt(14);
  interrupt(11);
  EXPECT_EQ(vulm::NumberOfIDE_Interrupts, 0);
  EXPECT_EQ(events(), (std::vector<std::string>{"irq 14", "out 00A0 20", "out 0020 20", "irq 11",
                                                "out 00A0 20", "out 0020 20"}));
}

TEST_F(Hook, RemovalPutsBackTheVectorAndTheMaskItFoundEveryTime) {
  for (uint8_t mask : {0x8F, 0x00, 0xFF, 0x3C}) {
    SCOPED_TRACE(static_cast<int>(mask));
    start(mask);
    vulm::RedirectIDE_Interrupt();
    events();
    vulm::Old_IDE_Interrupt();
    char restore[16];
    std::snprintf(restore, sizeof restore, "out 00A1 %02X", mask);
    EXPECT_EQ(events(), (std::vector<std::string>{"setvect 77", restore}));
    EXPECT_EQ(m().get_vector(0x77), bios_routine_);
    EXPECT_EQ(m().pic.mask(1), mask);
    events();

    vulm::Old_IDE_Interrupt();  // as the run does once more at its end
    EXPECT_EQ(events(), (std::vector<std::string>{"setvect 77", restore}));
    EXPECT_EQ(m().get_vector(0x77), bios_routine_);
    EXPECT_EQ(m().pic.mask(1), mask);
  }
}

TEST_F(Hook, AfterRemovalIrq15ReachesTheOldRoutineAndTheCountStays) {
  start(0x00);
  vulm::RedirectIDE_Interrupt();
  interrupt(15);
  vulm::Old_IDE_Interrupt();
  events();
  interrupt(15);
  EXPECT_EQ(vulm::NumberOfIDE_Interrupts, 1);
  EXPECT_EQ(events(), (std::vector<std::string>{"irq 15", "out 00A0 20", "out 0020 20"}));
  expect_bar(0x02);  // the bar keeps its last state
}

TEST_F(Hook, RemovalBeforeAnyInstallationLeavesEverythingAlone) {
  start();
  vulm::Old_IDE_Interrupt();
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(m().get_vector(0x77), bios_routine_);
}

TEST_F(Hook, EveryRunStartsWithTheCountAtZeroAndNothingSaved) {
  start();
  vulm::RedirectIDE_Interrupt();
  interrupt(15);
  ASSERT_EQ(vulm::NumberOfIDE_Interrupts, 1);
  vulm::program_start();
  EXPECT_EQ(vulm::NumberOfIDE_Interrupts, 0);
  events();
  vulm::Old_IDE_Interrupt();
  EXPECT_TRUE(events().empty());
}

// ---- the hook in a run ----

TEST(HookInARun, IsInPlaceOnlyDuringTheLinkCheck) {
  testing_support::TempDir dir;
  dir.write("v106.vrd", devices_support::kFirmware);
  testing_support::Scenario s;
  s.machine = devices_support::machine_with({{5, DeviceKind::Atapi, 2, 15, 1}});
  s.words = {"v106"};
  s.dir = dir.str();
  s.keys = "5 y";
  auto r = devices_support::run_observed(s);
  auto lines = r.lines();
  auto golden = golden_trace("hook_in_link_check.trace");
  auto from = std::find(lines.begin(), lines.end(), "getch 79");
  ASSERT_NE(from, lines.end());
  ASSERT_GE(static_cast<size_t>(lines.end() - from), golden.size());
  EXPECT_EQ(std::vector<std::string>(from, from + static_cast<long>(golden.size())), golden);

  // Before the confirmation no vector or mask is touched; the first removal
  // follows the last command of the link check.
  EXPECT_EQ(std::count(lines.begin(), from, "getvect 77"), 0);
  auto removal = std::find(from, lines.end(), "setvect 77");
  removal = std::find(removal + 1, lines.end(), "setvect 77");
  ASSERT_NE(removal, lines.end());
  ASSERT_NE(removal + 1, lines.end());
  EXPECT_EQ(*(removal + 1), "out 00A1 8F");
  EXPECT_EQ(std::count(from, removal, "out 01EF E4"), 50);
  EXPECT_EQ(std::count(removal, lines.end(), "out 01EF E4"), 0);
  EXPECT_EQ(vulm::NumberOfIDE_Interrupts, 50);
}

}  // namespace
