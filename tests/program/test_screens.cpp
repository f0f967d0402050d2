// SPDX-License-Identifier: GPL-2.0-or-later
// The boxed screens, the diagnostic layout and its status texts, drawn on a
// virtual PC in the order the program draws them and held against golden
// dumps painted from the layout tables (tests/golden/screens/make_goldens.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "host/view/run.h"
#include "src/VKT_BFL1.h"
#include "src/VKT_BPRT.h"
#include "src/VKT_BSCR.h"
#include "src/platform/console.h"
#include "src/platform/platform.h"
#include "tests/support/screens_diff.h"
#include "tests/support/test_support.h"
#include "vpc/machine.h"

namespace {

using screens_testing::golden_screen;
using screens_testing::screen_diff;

// A fresh virtual PC in program-start state, the screen as DOS leaves it.
class ScreensTest : public ::testing::Test {
 protected:
  ScreensTest() : scope_(machine_) {
    vulm::program_start();
    vulm::console_start(1, 1, 0x07);
  }
  std::string dump() const { return testing_support::screen_dump(machine_); }
  uint8_t attr(int column, int row) const { return machine_.cell_attr(column - 1, row - 1); }

  vpc::Machine machine_{vpc::MachineConfig{}};
  vpc::CurrentMachine scope_;
};

// What the run does before each screen.
void start_of_run() {
  vulm::clrscr();
  vulm::init_dprint();
  vulm::NewScreen_PRT();
}

void link_check_screen(int8_t debug) {
  vulm::Print_Debug_Msg = debug;
  start_of_run();
  vulm::NewScreen_PRT();
  vulm::Check_comm_box();
}

// The link check's screen, then the console cleared in its colours.
void diagnostic_layout() {
  link_check_screen(1);
  vulm::clrscr();
  vulm::UserScreen();
}

void state3_texts() {
  diagnostic_layout();
  vulm::Ta_prinf(56, 11, "Idle", 0x81);
  vulm::Ta_prinf(2, 4, "   Vulm command  ", 4);
  vulm::Ta_prinf(50, 4, "   No Command  ", 4);
  vulm::Ta_prinf(50, 11, "   Programming  ", 0x81);
}

struct GoldenCase {
  const char* golden;
  std::function<void(vpc::Machine&)> draw;
};

void PrintTo(const GoldenCase& c, std::ostream* os) {
  *os << c.golden;
}

class GoldenScreen : public ScreensTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(GoldenScreen, MatchesTheLayoutTables) {
  std::string expected = golden_screen(GetParam().golden);
  ASSERT_FALSE(expected.empty()) << "no golden " << GetParam().golden;
  GetParam().draw(machine_);
  std::string diff = screen_diff(expected, dump());
  EXPECT_TRUE(diff.empty()) << GetParam().golden << ".screen differs:\n" << diff;
}

const GoldenCase kGoldenCases[] = {
    {"bands",
     [](vpc::Machine&) {
       vulm::init_dprint();
       vulm::NewScreen_PRT();
     }},
    {"device_probe",
     [](vpc::Machine&) {
       start_of_run();
       vulm::Check_device_box();
     }},
    {"confirmation",
     [](vpc::Machine&) {
       start_of_run();
       vulm::Check_device_box();
       vulm::NewScreen_PRT();
       vulm::MakeSure_SCR();
     }},
    {"link_check_normal", [](vpc::Machine&) { link_check_screen(0); }},
    {"link_check_diagnostic", [](vpc::Machine&) { link_check_screen(1); }},
    {"diagnostic_layout", [](vpc::Machine&) { diagnostic_layout(); }},
    // "   Programming  " covers "Idle" completely.
    {"diagnostic_programming", [](vpc::Machine&) { state3_texts(); }},
    // "!! Invalid Header !!" runs over the panel's right border.
    {"diagnostic_invalid_header",
     [](vpc::Machine&) {
       state3_texts();
       vulm::Ta_prinf(50, 4, "!! Invalid Header !!", 0x82);
     }},
    // A longer error text over a shorter one; nothing clears a cell first.
    {"diagnostic_errors",
     [](vpc::Machine&) {
       state3_texts();
       vulm::Ta_prinf(50, 4, "   Resend Page   ", 4);
       vulm::Ta_prinf(5, 11, "!! Invalid Check Sum !!", 0x82);
       vulm::Ta_prinf(5, 11, "!! Invalid Data Length !!", 0x82);
     }},
    // "Done Programming" covers "   Programming  " completely.
    {"diagnostic_done",
     [](vpc::Machine&) {
       state3_texts();
       vulm::Ta_prinf(50, 4, "  Send Next Page ", 4);
       vulm::Ta_prinf(50, 11, "Done Programming", 0x82);
       vulm::Ta_prinf(50, 13, " ", 15);
     }},
    {"done",
     [](vpc::Machine& m) {
       start_of_run();
       vulm::NewScreen_PRT();
       vulm::Check_comm_box();  // what the done screen replaces
       m.keyboard.push({'x', 0});
       vulm::DoneProg_SCR();
     }},
    {"not_a_drive",
     [](vpc::Machine&) {
       start_of_run();
       vulm::NewScreen_PRT();
       vulm::Check_comm_box();  // the screen of the version query
       vulm::draw_not_drive();
     }},
};

INSTANTIATE_TEST_SUITE_P(Screens, GoldenScreen, ::testing::ValuesIn(kGoldenCases),
                         [](const auto& p) { return std::string(p.param.golden); });

// Every golden is what the tables give: none was edited to match the code.
TEST(GoldenScreens, AreWhatTheirGeneratorPaints) {
  if (std::system("python3 --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  std::string cmd =
      std::string("python3 '") + VULM_SOURCE_DIR + "/tests/golden/screens/make_goldens.py' --check";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST_F(ScreensTest, TaPrinfWithoutTheDiagnosticFlagChangesNothing) {
  link_check_screen(0);
  vulm::gotoxy(3, 7);
  vulm::textcolor(0x8C);
  std::string before = dump();
  const vulm::ConsoleState state = vulm::console_state();
  vulm::Ta_prinf(50, 11, "Done Programming", 0x82);
  vulm::Ta_prinf(5, 11, "!! Invalid Command !!", 4);
  EXPECT_EQ(dump(), before);  // cells, cursor and attribute
  EXPECT_EQ(vulm::console_state().attribute, state.attribute);
}

TEST_F(ScreensTest, TaPrinfPrintsAPercentLiterallyAndKeepsItsColour) {
  diagnostic_layout();
  vulm::Ta_prinf(5, 11, "100% %d%s", 0x84);
  std::string row;
  for (int c = 5; c < 5 + 9; ++c) row += static_cast<char>(machine_.cell_char(c - 1, 10));
  EXPECT_EQ(row, "100% %d%s");
  EXPECT_EQ(attr(5, 11), 0x94);  // red with blink on the blue background
  // The colour is not restored: the next print takes it too.
  vulm::cprintf("x");
  EXPECT_EQ(attr(14, 11), 0x94);
  EXPECT_EQ(vulm::console_state().column, 15);
}

TEST_F(ScreensTest, TitleIsBlackOnGreyWhateverColoursWereInForce) {
  const uint8_t before[] = {0x00, 0x07, 0xCF, 0x1E, 0xFF};
  for (uint8_t a : before) {
    start_of_run();
    vulm::console_start(40, 20, a);
    vulm::title_line();
    for (int column = 26; column <= 52; ++column)
      ASSERT_EQ(attr(column, 1), 0x70) << "attribute before " << int(a) << ", column " << column;
    EXPECT_EQ(attr(25, 1), 0x07);  // the band around it is untouched
    EXPECT_EQ(attr(53, 1), 0x07);
    EXPECT_EQ(vulm::console_state().attribute, 0x1E) << int(a);  // yellow on blue follows
  }
}

TEST_F(ScreensTest, ConfirmationReadsNoKey) {
  start_of_run();
  machine_.keyboard.push({'y', 0});
  vulm::MakeSure_SCR();
  EXPECT_EQ(machine_.keys_left(), 1u);
}

TEST_F(ScreensTest, DoneScreenWaitsForAnyKey) {
  const uint16_t keys[] = {'x', 0x011B, 0xFF, 0x1C0D, 0x3B00};  // F1 last
  for (uint16_t key : keys) {
    start_of_run();
    machine_.keyboard.push({key, 0});
    vulm::DoneProg_SCR();
    EXPECT_EQ(machine_.keys_left(), 0u) << int(key);
  }
  // F1 left the BIOS's buffer whole; its scan code waits for the next getch.
  EXPECT_EQ(vulm::getch(), 0x3B);
  // With no key to come it stays waiting (the harness ends the run there).
  try {
    vulm::DoneProg_SCR();
    ADD_FAILURE() << "returned without a key";
  } catch (const vpc::RunEnd& end) {
    EXPECT_EQ(end.kind, vpc::EndKind::KeyWait);
  }
}

}  // namespace
