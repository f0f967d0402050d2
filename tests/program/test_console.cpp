// SPDX-License-Identifier: GPL-2.0-or-later
// The console's rules: cursor moves, control codes, wrapping, scrolling and
// the two colour masks, seen in the cells of a virtual PC.
#include <gtest/gtest.h>

#include "src/platform/console.h"
#include "src/platform/platform.h"
#include "vpc/machine.h"

namespace {

// Checks the console functions by what they leave in the cells, cursor and counters of a virtual
// PC. The fixture builds a machine, makes it the current one and starts the console at the top
// left with attribute 0x07. The vulm calls name no machine, so they act on the current one, and
// the tests read the result back through the fixture's helpers. The text helpers at the end need
// no machine.
class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() : machine_(vpc::MachineConfig{}), scope_(machine_) {
    vulm::console_start(1, 1, 0x07);
  }
  // Console positions count from 1 and machine cells from 0, so ch(80, 25) reads cell (79, 24).
  char ch(int column, int row) const {
    return static_cast<char>(machine_.cell_char(column - 1, row - 1));
  }
  uint8_t attr(int column, int row) const { return machine_.cell_attr(column - 1, row - 1); }
  const vulm::ConsoleState& cursor() const { return vulm::console_state(); }

  // Declared before scope_, so it is built first and destroyed last; swapped, scope_ would be
  // given a machine not yet constructed.
  vpc::Machine machine_;
  vpc::CurrentMachine scope_;
};

TEST_F(ConsoleTest, ClearFillsWithCurrentAttributeAndHomesCursor) {
  vulm::textbackground(1);
  vulm::textcolor(14);
  vulm::gotoxy(40, 12);
  vulm::clrscr();
  EXPECT_EQ(ch(80, 25), ' ');
  // Background 1 in bits 4-6 and text colour 14 in the low four: 0x10 | 0x0E.
  EXPECT_EQ(attr(1, 1), 0x1E);
  EXPECT_EQ(attr(80, 25), 0x1E);
  EXPECT_EQ(cursor().column, 1);
  EXPECT_EQ(cursor().row, 1);
}

TEST_F(ConsoleTest, GotoxyOffTheScreenIsIgnored) {
  vulm::gotoxy(10, 5);
  // One step past each edge in turn, then both at once; the cursor must keep its place, not be
  // clamped to the edge.
  const int bad[][2] = {{0, 5}, {81, 5}, {10, 0}, {10, 26}, {-1, -1}};
  for (const auto& p : bad) {
    vulm::gotoxy(p[0], p[1]);
    EXPECT_EQ(cursor().column, 10) << p[0] << "," << p[1];
    EXPECT_EQ(cursor().row, 5);
  }
}

TEST_F(ConsoleTest, ColourMasks) {
  vulm::console_start(1, 1, 0x00);
  vulm::textbackground(9);  // only the low three bits count: blue
  EXPECT_EQ(cursor().attribute, 0x10);
  vulm::textcolor(0x8E);  // yellow with blink
  EXPECT_EQ(cursor().attribute, 0x9E);
  // Blink goes as well, since bit 7 comes from the new colour: 0x7F leaves 0x0F, and with the blue
  // background 0x10 that is 0x1F.
  vulm::textcolor(0x7F);  // bits 4-6 of a text colour are dropped
  EXPECT_EQ(cursor().attribute, 0x1F);
  vulm::textbackground(7);
  EXPECT_EQ(cursor().attribute, 0x7F);
}

TEST_F(ConsoleTest, ControlCodes) {
  vulm::gotoxy(5, 3);
  vulm::cprintf("ab\ncd");  // 10: down a row, same column
  EXPECT_EQ(ch(5, 3), 'a');
  EXPECT_EQ(ch(7, 4), 'c');
  vulm::cprintf("\rX");  // 13: column 1
  EXPECT_EQ(ch(1, 4), 'X');
  vulm::gotoxy(1, 6);
  vulm::cprintf("\b\bY");  // 8 stops at column 1
  EXPECT_EQ(ch(1, 6), 'Y');
  vulm::gotoxy(3, 7);
  vulm::cprintf("\bZ");
  EXPECT_EQ(ch(2, 7), 'Z');
  uint64_t bells = machine_.bells;
  vulm::putch(7);
  EXPECT_EQ(machine_.bells, bells + 1);
  // Z left the cursor at column 3, and the bell neither moves it nor prints.
  EXPECT_EQ(cursor().column, 3);
}

TEST_F(ConsoleTest, WrapsPastColumn80) {
  vulm::gotoxy(79, 2);
  vulm::cprintf("abc");
  EXPECT_EQ(ch(79, 2), 'a');
  EXPECT_EQ(ch(80, 2), 'b');
  EXPECT_EQ(ch(1, 3), 'c');
  EXPECT_EQ(cursor().column, 2);
  EXPECT_EQ(cursor().row, 3);
  vulm::gotoxy(80, 4);
  vulm::putch('q');  // at column 80 the cursor moves on at once
  EXPECT_EQ(cursor().column, 1);
  EXPECT_EQ(cursor().row, 5);
}

TEST_F(ConsoleTest, ScrollsBelowRow25) {
  vulm::gotoxy(1, 1);
  vulm::cprintf("top");
  vulm::gotoxy(1, 2);
  vulm::cprintf("second");
  // Set only now, so the row scrolled in can be told from the 0x07 the console started with.
  vulm::textbackground(4);
  vulm::gotoxy(1, 25);
  vulm::cprintf("last\n");
  EXPECT_EQ(ch(1, 1), 's');  // row 2 moved up
  EXPECT_EQ(ch(1, 24), 'l');
  EXPECT_EQ(ch(1, 25), ' ');
  EXPECT_EQ(attr(1, 25) & 0x70, 0x40);  // the new row takes the current attribute
  EXPECT_EQ(cursor().row, 25);
  EXPECT_EQ(cursor().column, 5);
  // Writing the last cell of the screen scrolls too.
  vulm::gotoxy(80, 25);
  vulm::putch('e');
  EXPECT_EQ(ch(80, 24), 'e');
}

TEST_F(ConsoleTest, FormatsLikePrintf) {
  vulm::gotoxy(1, 1);
  vulm::cprintf("%d|%x|%s|%d     %d|%%|%c", -42, 0xABCu, "hi", 0, 49, 'z');
  std::string row;
  // The text takes 23 cells; the four read after it show that nothing follows.
  for (int c = 1; c <= 27; ++c) row += ch(c, 1);
  EXPECT_EQ(row, "-42|abc|hi|0     49|%|z    ");
}

TEST_F(ConsoleTest, StandardOutputKeepsAttributesAndReturnsOnLineFeed) {
  vulm::textbackground(1);
  vulm::textcolor(14);
  vulm::gotoxy(10, 3);
  vulm::printf("ab\ncd");
  EXPECT_EQ(ch(10, 3), 'a');
  EXPECT_EQ(attr(10, 3), 0x07);  // the cell's own attribute stays
  // Column 1, where cprintf would have stayed in column 12.
  EXPECT_EQ(ch(1, 4), 'c');
  EXPECT_EQ(machine_.stdout_text, "ab\ncd");
}

TEST_F(ConsoleTest, MonoAdapterAndPageOffset) {
  vpc::MachineConfig config;
  config.mono = true;
  config.page_offset = 0x1000;
  vpc::Machine mono(config);
  // Takes over from the fixture's machine until the test ends, so the output below lands in mono.
  vpc::CurrentMachine scope(mono);
  vulm::gotoxy(1, 1);
  vulm::cprintf("M");
  EXPECT_EQ(mono.memory.read8(0xB000, 0x1000), 'M');
  EXPECT_EQ(mono.memory.read8(0xB800, 0x1000), 0);
  EXPECT_EQ(mono.cell_char(0, 0), 'M');
}

TEST(TextHelpers, ItoaBase16IsUnsignedLowerCase) {
  char buffer[20];
  const struct {
    int value;
    const char* text;
  } cases[] = {{0, "0"}, {5, "5"}, {0xAB, "ab"}, {0xFFFF, "ffff"}, {-1, "ffff"}, {0x1234, "1234"}};
  // Base 16 works on 16 bits, so -1 gives four digits, not eight.
  for (const auto& c : cases) EXPECT_STREQ(vulm::itoa(c.value, buffer, 16), c.text);
  EXPECT_STREQ(vulm::itoa(-12, buffer, 10), "-12");
  EXPECT_EQ(vulm::toupper('a'), 'A');
  // The character just after 'z', which catches a range check one too wide.
  EXPECT_EQ(vulm::toupper('{'), '{');
  EXPECT_EQ(vulm::strcmp("dbg", "DBG") != 0, true);
  char text[16] = "ab";
  vulm::strncat(text, "cdef", 2);
  EXPECT_STREQ(text, "abcd");
}

}  // namespace
