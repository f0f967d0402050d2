// SPDX-License-Identifier: GPL-2.0-or-later
// The direct video writer: which memory the cells land in (adapter, page
// word, 16-bit offsets), what a text does at the end of a row, the bands and
// the activity bar, and that the console is never touched.
#include <gtest/gtest.h>

#include <string>

#include "host/view/run.h"
#include "src/VKT_BFL1.h"
#include "src/VKT_BPRT.h"
#include "src/VKT_BSCR.h"
#include "src/platform/console.h"
#include "src/platform/platform.h"
#include "tests/support/test_support.h"
#include "vpc/machine.h"

namespace {

constexpr uint16_t kColor = 0xB800;
constexpr uint16_t kMono = 0xB000;

vpc::MachineConfig adapter(bool mono, uint16_t page = 0) {
  vpc::MachineConfig c;
  c.mono = mono;
  c.page_offset = page;
  return c;
}

class VideoTest : public ::testing::Test {
 protected:
  explicit VideoTest(vpc::MachineConfig config = {}) : machine_(config), scope_(machine_) {
    vulm::program_start();
    vulm::console_start(1, 1, 0x07);
  }
  uint8_t byte(uint16_t segment, uint16_t offset) const {
    return machine_.memory.read8(segment, offset);
  }
  // The cell (0-based) as the screen shows it.
  uint8_t ch(int column0, int row0) const { return machine_.cell_char(column0, row0); }
  uint8_t attr(int column0, int row0) const { return machine_.cell_attr(column0, row0); }

  vpc::Machine machine_;
  vpc::CurrentMachine scope_;
};

TEST_F(VideoTest, PointerIsNullUntilInitThenTheColourSegment) {
  EXPECT_EQ(vulm::vptr.segment, 0);
  EXPECT_EQ(vulm::vptr.offset, 0);
  vulm::init_dprint();
  EXPECT_EQ(vulm::vptr.segment, kColor);
  EXPECT_EQ(vulm::vptr.offset, 0);
  vulm::program_start();  // a new run starts from null again
  EXPECT_EQ(vulm::vptr.segment, 0);
}

TEST_F(VideoTest, AdapterWordChoosesTheSegment) {
  const struct {
    uint16_t crtc;
    uint16_t segment;
  } cases[] = {
      {0x3B4, kMono}, {0x3D4, kColor}, {0x0000, kColor}, {0x3B5, kColor}, {0xB4B3, kColor}};
  for (const auto& c : cases) {
    machine_.memory.write16(0x40, 0x63, c.crtc);
    vulm::init_dprint();
    EXPECT_EQ(vulm::vptr.segment, c.segment) << std::hex << c.crtc;
  }
}

TEST_F(VideoTest, TextsAtTheirCells) {
  vulm::init_dprint();
  const struct {
    uint8_t column, row, attribute;
    const char* text;
    uint16_t first_offset;  // where the first character lands
  } cases[] = {
      {0, 0, 0x4F, "A", 0},
      {5, 3, 0x1E, "xyz", 3 * 160 + 5 * 2},
      {79, 24, 0x70, "Z", 24 * 160 + 79 * 2},
  };
  for (const auto& c : cases) {
    vulm::dprint(c.column, c.row, c.attribute, c.text);
    for (size_t i = 0; c.text[i] != '\0'; ++i) {
      EXPECT_EQ(byte(kColor, static_cast<uint16_t>(c.first_offset + 2 * i)), c.text[i]);
      EXPECT_EQ(byte(kColor, static_cast<uint16_t>(c.first_offset + 2 * i + 1)), c.attribute);
    }
  }
}

TEST_F(VideoTest, EmptyTextWritesNoCell) {
  vulm::init_dprint();
  std::string before = testing_support::screen_dump(machine_);
  vulm::dprint(10, 10, 0x4F, "");
  EXPECT_EQ(testing_support::screen_dump(machine_), before);
}

TEST_F(VideoTest, TextPastColumn79GoesOnAtColumn0OfTheNextRow) {
  vulm::init_dprint();
  vulm::dprint(79, 4, 0x2A, "ab");
  EXPECT_EQ(ch(79, 4), 'a');
  EXPECT_EQ(ch(0, 5), 'b');
  EXPECT_EQ(attr(0, 5), 0x2A);
  EXPECT_EQ(ch(1, 5), ' ');  // nothing more
}

TEST_F(VideoTest, EveryByteIsAGlyphControlCodesIncluded) {
  vulm::init_dprint();
  vulm::dprint(10, 2, 0x07, "\x0A\x0D\x08\x07\x1B\xFF");
  const uint8_t stored[] = {0x0A, 0x0D, 0x08, 0x07, 0x1B, 0xFF};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ch(10 + i, 2), stored[i]) << i;
  EXPECT_EQ(ch(10, 3), ' ');  // no new line was started
  // The dump shows 0x0A as its CP437 picture, in row 3 at column 11.
  std::string dump = testing_support::screen_dump(machine_);
  size_t row3 = dump.find('\n', dump.find('\n') + 1) + 1;
  EXPECT_EQ(dump.substr(row3 + 10, 3), "\u25D9");
}

TEST_F(VideoTest, DirectPrintLeavesTheConsoleAlone) {
  vulm::init_dprint();
  vulm::console_start(33, 17, 0x5C);
  vulm::NewScreen_PRT();
  vulm::DirectPrint();
  vulm::dprint(0, 0, 0x4F, "hello");
  EXPECT_EQ(vulm::console_state().column, 33);
  EXPECT_EQ(vulm::console_state().row, 17);
  EXPECT_EQ(vulm::console_state().attribute, 0x5C);
}

TEST_F(VideoTest, ActivityBarGreenBlackGreen) {
  vulm::init_dprint();
  vulm::NewScreen_PRT();
  vulm::Check_comm_box();
  const uint8_t expected[] = {0x02, 0x00, 0x02, 0x00};
  for (uint8_t a : expected) {
    vulm::DirectPrint();
    for (int column = 9; column <= 72; ++column) {
      ASSERT_EQ(ch(column, 9), 0xDB) << column;
      ASSERT_EQ(attr(column, 9), a) << column;
    }
    // One blank cell of the box's middle on each side, then its borders.
    EXPECT_EQ(ch(8, 9), ' ');
    EXPECT_EQ(attr(8, 9), 0x1E);
    EXPECT_EQ(ch(73, 9), ' ');
    EXPECT_EQ(ch(7, 9), 0xBA);
    EXPECT_EQ(ch(74, 9), 0xBA);
  }
}

TEST_F(VideoTest, ANewRunStartsTheBarGreenAgain) {
  vulm::init_dprint();
  vulm::DirectPrint();  // green, so the next would black out
  vulm::program_start();
  vulm::init_dprint();
  vulm::DirectPrint();
  EXPECT_EQ(attr(9, 9), 0x02);
}

TEST_F(VideoTest, BandsTwiceAreTheBandsOnceWhateverWasDrawnBetween) {
  vulm::init_dprint();
  vulm::NewScreen_PRT();
  std::string once = testing_support::screen_dump(machine_);
  vulm::Check_device_box();
  vulm::DirectPrint();
  vulm::textcolor(0x8F);
  vulm::gotoxy(1, 25);
  vulm::cprintf("%s", "over the bands\n\n");  // also scrolls the screen up
  vulm::dprint(70, 20, 0x4E, "0123456789abcdefghij");
  vulm::NewScreen_PRT();
  std::string twice = testing_support::screen_dump(machine_);
  // The 2000 cells (lines 1-50) agree; the console's cursor is its own.
  size_t cells_end = once.rfind("cursor");
  EXPECT_EQ(twice.substr(0, cells_end), once.substr(0, cells_end));
}

// The adapter's memory is the one written; the other stays as it was.
TEST(VideoAdapter, MonoAdapterWritesToB000) {
  vpc::Machine m(adapter(true));
  vpc::CurrentMachine scope(m);
  vulm::program_start();
  vulm::init_dprint();
  vulm::NewScreen_PRT();
  EXPECT_EQ(m.memory.read8(kMono, 0), 0xDB);
  EXPECT_EQ(m.memory.read8(kMono, 1), 0x07);
  EXPECT_EQ(m.memory.read8(kMono, 24 * 160 + 79 * 2), 0xB2);
  EXPECT_EQ(m.memory.read8(kMono, 24 * 160 + 79 * 2 + 1), 0x09);
  for (uint16_t offset = 0; offset < 4000; ++offset)
    ASSERT_EQ(m.memory.read8(kColor, offset), 0) << offset;
}

TEST(VideoAdapter, PageWordMovesEveryCell4096BytesOn) {
  vpc::Machine m(adapter(false, 0x1000));
  vpc::CurrentMachine scope(m);
  vulm::program_start();
  vulm::init_dprint();
  vulm::NewScreen_PRT();
  vulm::dprint(79, 24, 0x4F, "!");
  EXPECT_EQ(m.memory.read8(kColor, 0x1000), 0xDB);
  EXPECT_EQ(m.memory.read8(kColor, 0x1000 + 7 * 160 + 1), 0x09);
  EXPECT_EQ(m.memory.read8(kColor, 0x1000 + 24 * 160 + 79 * 2), '!');
  // Page 0 keeps nothing of it.
  for (uint16_t offset = 0; offset < 4000; ++offset)
    ASSERT_EQ(m.memory.read8(kColor, offset), 0) << offset;
  // The screen shown (adapter plus page) has the bands.
  EXPECT_EQ(m.cell_char(0, 0), 0xDB);
}

TEST(VideoAdapter, PageWordIsReadAfreshAtEveryCall) {
  vpc::Machine m(adapter(false));
  vpc::CurrentMachine scope(m);
  vulm::program_start();
  vulm::init_dprint();
  vulm::dprint(0, 0, 0x07, "A");
  m.memory.write16(0x40, 0x4E, 0x2000);
  vulm::dprint(0, 0, 0x07, "B");
  EXPECT_EQ(m.memory.read8(kColor, 0), 'A');
  EXPECT_EQ(m.memory.read8(kColor, 0x2000), 'B');
}

TEST(VideoAdapter, OffsetsWrapWithinTheSegment) {
  vpc::Machine m(adapter(false, 0xFFFE));
  vpc::CurrentMachine scope(m);
  vulm::program_start();
  vulm::init_dprint();
  vulm::dprint(0, 0, 0x1F, "AB");  // 0xFFFE, then 0x0000 of the same segment
  EXPECT_EQ(m.memory.read8(kColor, 0xFFFE), 'A');
  EXPECT_EQ(m.memory.read8(kColor, 0xFFFF), 0x1F);
  EXPECT_EQ(m.memory.read8(kColor, 0x0000), 'B');
  EXPECT_EQ(m.memory.read8(kColor, 0x0001), 0x1F);
  EXPECT_EQ(m.memory.read8(0xC800, 0x0000), 0);  // not past the segment's end
  // Row and column wrap the same way: 0xFFFE + 160 lands at 0x009E.
  vulm::dprint(0, 1, 0x2F, "C");
  EXPECT_EQ(m.memory.read8(kColor, 0x009E), 'C');
}

}  // namespace
