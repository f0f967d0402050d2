// SPDX-License-Identifier: GPL-2.0-or-later
// The BIOS data area and the BIOS's default interrupt routines, on a
// machine without a program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vpc/bios.h"
#include "vpc/config/key_script.h"
#include "vpc/machine.h"
#include "vpc/screen_dump.h"
#include "vpc/trace.h"

namespace {

constexpr uint16_t kBda = 0x40;

std::string last_line(const std::string& text) {
  size_t end = text.size() - 1;  // the final line feed
  return text.substr(text.rfind('\n', end - 1) + 1);
}

TEST(Bios, DataAreaAtPowerOn) {
  struct Case {
    bool mono;
    uint16_t page_offset;
    uint8_t mode;
    uint16_t crtc;
    uint16_t segment;
  };
  const Case cases[] = {{false, 0, 0x03, 0x3D4, 0xB800},
                        {true, 0, 0x07, 0x3B4, 0xB000},
                        {false, 0x1000, 0x03, 0x3D4, 0xB800}};
  for (const Case& c : cases) {
    vpc::MachineConfig config;
    config.mono = c.mono;
    config.page_offset = c.page_offset;
    vpc::Machine m(config);
    EXPECT_EQ(m.memory.read8(kBda, 0x49), c.mode) << c.mono;
    EXPECT_EQ(m.memory.read16(kBda, 0x4A), 80);
    EXPECT_EQ(m.memory.read16(kBda, 0x63), c.crtc);
    EXPECT_EQ(m.memory.read16(kBda, 0x4E), c.page_offset);
    EXPECT_EQ(m.memory.read16(kBda, 0x50), 0) << "cursor at the top left";
    EXPECT_EQ(m.memory.read16(kBda, 0x1A), 0x1E) << "keyboard buffer empty";
    EXPECT_EQ(m.memory.read16(kBda, 0x1C), 0x1E);
    EXPECT_EQ(m.memory.read16(kBda, 0x80), 0x1E);
    EXPECT_EQ(m.memory.read16(kBda, 0x82), 0x3E);
    EXPECT_EQ(m.video_segment(), c.segment);
    // A blank screen, light grey on black, in the page the data area names.
    EXPECT_EQ(m.memory.read8(c.segment, c.page_offset), ' ');
    EXPECT_EQ(m.memory.read8(c.segment, static_cast<uint16_t>(c.page_offset + 3999)), 0x07);
  }
}

TEST(Bios, TheDataAreaIsInTheOneMegabyteBlock) {
  vpc::Machine m(vpc::MachineConfig{});
  const uint8_t* linear = m.memory.data();
  EXPECT_EQ(linear[0x463] | linear[0x464] << 8, 0x3D4);  // 0040:0063
  m.bios.set_cursor(7, 3);
  EXPECT_EQ(linear[0x450], 7);
  EXPECT_EQ(linear[0x451], 3);
  EXPECT_EQ(linear[0xB8000], ' ');  // B800:0000
  EXPECT_EQ(linear[0xB8001], 0x07);
}

TEST(Bios, DumpCursorIsTheCursorAt0050) {
  vpc::Machine m(vpc::MachineConfig{});
  m.memory.write16(kBda, 0x50, 0x050C);  // row 5, column 12, 0-based
  EXPECT_EQ(last_line(vpc::dump_screen(m, 0x1E)), "cursor 13 6 attr 1e\n");
  m.bios.set_cursor(79, 24);
  EXPECT_EQ(m.memory.read16(kBda, 0x50), 0x184F);
  EXPECT_EQ(last_line(vpc::dump_screen(m, 0x07)), "cursor 80 25 attr 07\n");
}

TEST(Bios, TickCountFollowsTheClock) {
  struct Case {
    uint64_t ns;
    uint32_t ticks;
  };
  const Case cases[] = {
      {0, 0},
      {54'924'000, 0},  // just short of one tick (65536 / 1193182 s)
      {54'926'000, 1},
      {3'600'000'000'000, 65543},  // an hour
      {86'400'000'000'000, 2},     // 0x1800B0 ticks make a day: past midnight, two ticks on
  };
  for (const Case& c : cases) {
    vpc::Machine m(vpc::MachineConfig{});
    m.clock.advance_ns(c.ns);
    m.bios.update_ticks(m.clock.now_ns());
    EXPECT_EQ(m.bios.ticks(), c.ticks) << c.ns;
    EXPECT_EQ(m.memory.read16(kBda, 0x6C) | uint32_t{m.memory.read16(kBda, 0x6E)} << 16, c.ticks);
  }
}

// The time update_ticks gives back is the first at which the count moves: a
// caller that updates only then (the DOS services, at every port access)
// keeps the same count as one that updates every time.
TEST(Bios, TickUpdateSaysWhenTheCountNextMoves) {
  for (uint64_t ns : {uint64_t{0}, uint64_t{54'925'000}, uint64_t{3'600'000'000'123}}) {
    vpc::Machine m(vpc::MachineConfig{});
    uint64_t next = m.bios.update_ticks(ns);
    uint32_t now = m.bios.ticks();
    EXPECT_GT(next, ns);
    m.bios.update_ticks(next - 1);
    EXPECT_EQ(m.bios.ticks(), now) << ns;
    m.bios.update_ticks(next);
    EXPECT_EQ(m.bios.ticks(), now + 1) << ns;
  }
}

TEST(Bios, KeyboardBufferHoldsTheKeysThatHaveArrived) {
  vpc::Machine m(vpc::MachineConfig{});
  for (const vpc::TimedKey& k : vpc::parse_key_script("y Esc F1 2@5")) m.keyboard.push(k);
  ASSERT_TRUE(m.key_waiting());
  EXPECT_EQ(m.bios.keys_buffered(), 3) << "the key still to come is not there";
  EXPECT_EQ(m.memory.read16(kBda, 0x1E), 0x1579);  // scan 0x15, 'y'
  EXPECT_EQ(m.memory.read16(kBda, 0x20), 0x011B);  // Esc
  EXPECT_EQ(m.memory.read16(kBda, 0x22), 0x3B00);  // F1: one word, character 0
  EXPECT_EQ(m.memory.read16(kBda, 0x1C), 0x24);

  EXPECT_EQ(m.read_key(), 0x1579);
  EXPECT_EQ(m.memory.read16(kBda, 0x1A), 0x20);
  EXPECT_EQ(m.read_key(), 0x011B);
  EXPECT_EQ(m.read_key(), 0x3B00) << "an extended key leaves the buffer whole";
  EXPECT_EQ(m.memory.read16(kBda, 0x1A), 0x24);
  EXPECT_EQ(m.bios.keys_buffered(), 0);

  EXPECT_EQ(m.read_key(), 0x0332) << "waiting lets the last key arrive";
  EXPECT_EQ(m.memory.read16(kBda, 0x24), 0x0332);
  EXPECT_EQ(m.bios.keys_buffered(), 0);
  EXPECT_EQ(m.keys_left(), 0u);
}

// The head and tail are the program's to write. Pointing anywhere but at a
// word of the buffer, they make an empty buffer that takes no key, and a
// key read ends the run instead of waiting for ever; nothing outside the
// guest's memory is touched.
TEST(Bios, KeyboardBufferPointersOutsideTheBufferReadAsEmpty) {
  const uint16_t heads_and_tails[][2] = {{0x1E, 0x0000}, {0x1E, 0xF000}, {0x1E, 0x3E},
                                         {0x1F, 0x1F},   {0x1D, 0x1E},   {0xFFFF, 0x20}};
  for (const auto& [head, tail] : heads_and_tails) {
    SCOPED_TRACE(testing::Message() << std::hex << head << " " << tail);
    vpc::Machine m(vpc::MachineConfig{});
    m.memory.write16(kBda, 0x1A, head);
    m.memory.write16(kBda, 0x1C, tail);
    for (const vpc::TimedKey& k : vpc::parse_key_script("a b")) m.keyboard.push(k);
    EXPECT_FALSE(m.key_waiting());
    EXPECT_FALSE(m.bios.key_buffer_valid());
    EXPECT_EQ(m.bios.keys_buffered(), 0);
    EXPECT_EQ(m.keyboard.size(), 2u) << "the keys wait outside the buffer";
    EXPECT_EQ(m.memory.read16(kBda, 0x1C), tail) << "nothing written at the tail";
    try {
      m.read_key();
      ADD_FAILURE() << "a key was read";
    } catch (const vpc::RunEnd& end) {
      EXPECT_EQ(end.kind, vpc::EndKind::KeyWait);
    }
  }
}

// One trace event for each key read from the buffer: the code getch gives
// for it, 0 for an extended key (whose scan code getch then gives without
// the BIOS).
TEST(Bios, AKeyReadIsTracedAsTheCodeGetchReturns) {
  vpc::Machine m(vpc::MachineConfig{});
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  {
    vpc::Trace trace(out);
    m.set_trace(&trace);
    for (const vpc::TimedKey& k : vpc::parse_key_script("F1 y #48E0 0xE0")) m.keyboard.push(k);
    for (int i = 0; i < 4; ++i) m.read_key();
    m.set_trace(nullptr);
  }
  std::fclose(out);
  EXPECT_EQ(std::string(text, size), "getch 00\ngetch 79\ngetch 00\ngetch E0\n");
  std::free(text);
}

TEST(Bios, FullKeyboardBufferKeepsTheRestWaiting) {
  vpc::Machine m(vpc::MachineConfig{});
  const std::string typed = "abcdefghijklmnopqrst";  // 20 keys at once
  for (char c : typed) m.keyboard.push({static_cast<uint16_t>(c), 0});
  ASSERT_TRUE(m.key_waiting());
  EXPECT_EQ(m.bios.keys_buffered(), 15) << "16 words, one always free";
  std::string read;
  for (size_t i = 0; i < typed.size(); ++i) {
    read += static_cast<char>(m.read_key());
    EXPECT_LE(m.bios.keys_buffered(), 15);
  }
  EXPECT_EQ(read, typed);
  EXPECT_EQ(m.bios.keys_buffered(), 0);
  // The head went round the ring and came back inside it.
  uint16_t head = m.memory.read16(kBda, 0x1A);
  EXPECT_EQ(head, m.memory.read16(kBda, 0x1C));
  EXPECT_EQ(head, 0x1E + (20 % 16) * 2);
}

TEST(Bios, DefaultInterruptRoutinesEndTheInterrupt) {
  struct Case {
    int irq;
    const char* trace;
  };
  const Case cases[] = {
      {1, "irq 1\nout 0020 20\n"},
      {14, "irq 14\nout 00A0 20\nout 0020 20\n"},
  };
  for (const Case& c : cases) {
    vpc::Machine m(vpc::MachineConfig{});
    vpc::CurrentMachine current(m);
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    vpc::Trace trace(out);
    m.set_trace(&trace);
    m.pic.raise(c.irq);
    m.instruction_boundary();
    std::fclose(out);
    EXPECT_EQ(std::string(text, size), c.trace);
    std::free(text);
    EXPECT_EQ(m.pic.in_service(0), 0) << c.irq;
    EXPECT_EQ(m.pic.in_service(1), 0) << c.irq;
    EXPECT_EQ(m.interrupts_delivered, 1u);
  }
}

TEST(Bios, TheVectorTableInMemoryPointsAtTheRomRoutines) {
  vpc::Machine m(vpc::MachineConfig{});
  auto code_at = [&](uint16_t vector) {
    uint16_t offset = m.memory.read16(0, static_cast<uint16_t>(vector * 4));
    uint16_t segment = m.memory.read16(0, static_cast<uint16_t>(vector * 4 + 2));
    EXPECT_EQ(segment, 0xF000) << vector;
    std::string bytes;
    for (int i = 0; i < 9; ++i)
      bytes += static_cast<char>(m.memory.read8(segment, static_cast<uint16_t>(offset + i)));
    return bytes;
  };
  // push ax; mov al,20h; [out 0A0h,al;] out 20h,al; pop ax; iret
  const std::string master("\x50\xB0\x20\xE6\x20\x58\xCF", 7);
  const std::string slave("\x50\xB0\x20\xE6\xA0\xE6\x20\x58\xCF", 9);
  for (int irq = 0; irq < 16; ++irq) {
    std::string code = code_at(vpc::Pic::vector_of(irq));
    if (irq < 8)
      EXPECT_EQ(code.substr(0, 7), master) << irq;
    else
      EXPECT_EQ(code, slave) << irq;
  }
  for (uint16_t v : {0x00, 0x10, 0x16, 0x21, 0x60, 0xFF}) EXPECT_EQ(code_at(v)[0], '\xCF') << v;
  EXPECT_EQ(m.memory.read16(0, 0x10 * 4), 0xFF53);
}

TEST(Bios, EveryOtherVectorIsAnIret) {
  vpc::Machine m(vpc::MachineConfig{});
  vpc::CurrentMachine current(m);
  vpc::Routine iret = m.get_vector(0x21);
  for (int v : {0x00, 0x10, 0x16, 0x1C, 0x60, 0xFF}) EXPECT_EQ(m.get_vector(v), iret) << v;
  for (int irq = 0; irq < 16; ++irq) EXPECT_NE(m.get_vector(vpc::Pic::vector_of(irq)), iret) << irq;
}

}  // namespace
