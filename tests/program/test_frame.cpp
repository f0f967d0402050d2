// SPDX-License-Identifier: GPL-2.0-or-later
// Frames: the command digit, the image checksum text, the bytes and frame
// checksum built from a hex text, and the payload sum of a line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "src/VKT_BFL1.h"

namespace {

using Bytes = std::vector<unsigned>;

Bytes frame_bytes(size_t n) {
  return Bytes(vulm::BinBuf, vulm::BinBuf + n);
}

// Builds the frame of a text held in a line buffer, as the run does.
Bytes build(const std::string& text, int command, size_t n) {
  char buffer[vulm::kLineBufSize] = {};
  std::strcpy(buffer, text.c_str());
  vulm::InsertCommand(buffer, static_cast<int8_t>(command));
  vulm::ConvertHEX_2_BIN(buffer);
  return frame_bytes(n);
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override { vulm::reset_frames(); }
};

TEST_F(FrameTest, VersionQueryTemplateWithCommandsSevenAndEight) {
  const struct {
    int command;
    Bytes frame;
  } cases[] = {
      {7, {0x56, 0x52, 0x00, 0x07, 0, 0, 0, 0, 0, 0, 0x56, 0x59}},
      {8, {0x56, 0x52, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0x56, 0x5A}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build("565200000000000000000000", c.command, 12), c.frame) << c.command;
}

TEST_F(FrameTest, InsertCommandWritesOnlyTheDigitAtSeven) {
  char text[] = "5652000000000000000000000000\n";
  vulm::InsertCommand(text, 3);
  EXPECT_STREQ(text, "5652000300000000000000000000\n");
  vulm::InsertCommand(text, 9);
  EXPECT_STREQ(text, "5652000900000000000000000000\n");
}

TEST_F(FrameTest, InsertCommandLeavesATextTooShortForItAlone) {
  // Writing at 7 would replace the terminator and lengthen the text.
  char text[12] = "5652000";
  std::memset(text + 8, 'X', 3);
  vulm::InsertCommand(text, 3);
  EXPECT_STREQ(text, "5652000");
}

TEST_F(FrameTest, SlotDigitsCountInTheChecksumBeforeTheyAreReplaced) {
  // Ten zero bytes and the slot 12 34: the sum is the slot's own value.
  vulm::ConvertHEX_2_BIN("000000000000000000001234");
  EXPECT_EQ(frame_bytes(12), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34}));
}

TEST_F(FrameTest, ChecksumIsTheWordSumOfTheBytesBeforeAZeroSlot) {
  // Words 5652 0103 5441 0106 FFC8 F001, then the slot 0000; by hand:
  // 5755, AB96, AC9C, (1)AC64, (1)9C65 -> 9C65.
  vulm::ConvertHEX_2_BIN("5652010354410106FFC8F00100000000\n");
  EXPECT_EQ(frame_bytes(16), (Bytes{0x56, 0x52, 0x01, 0x03, 0x54, 0x41, 0x01, 0x06, 0xFF, 0xC8,
                                    0xF0, 0x01, 0x00, 0x00, 0x9C, 0x65}));
}

TEST_F(FrameTest, SixteenBitWrapOfTheFrameChecksum) {
  // FFFF + FFFF + 0003 = 0x20001 -> 0001.
  vulm::ConvertHEX_2_BIN("FFFFFFFF00030000");
  EXPECT_EQ(frame_bytes(8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x03, 0x00, 0x01}));
}

// The frame made where the text lies is the one InsertCommand and
// ConvertHEX_2_BIN make of a copy: every byte of BinBuf, for texts around
// the command digit's place, odd and even, longer than BinBuf, of any bytes.
TEST_F(FrameTest, TheFrameOfATextWhereItLiesIsTheFrameOfItsCopy) {
  std::mt19937 random(7);
  std::vector<std::string> texts;
  for (size_t n : {0u, 1u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 23u, 24u, 281u, 299u, 445u, 446u}) {
    std::string hex, any;
    for (size_t i = 0; i < n; ++i) {
      hex += "0123456789ABCDEF"[random() % 16];
      any += static_cast<char>(1 + random() % 255);
    }
    texts.push_back(hex);
    texts.push_back(any);
  }
  for (const std::string& text : texts) {
    for (int command : {1, 2, 3, 6, 7, 8}) {
      SCOPED_TRACE(std::to_string(text.size()) + " " + std::to_string(command));
      std::memset(vulm::BinBuf, 0x5A, sizeof vulm::BinBuf);
      char copy[512] = {};
      std::memcpy(copy, text.data(), text.size());
      vulm::InsertCommand(copy, static_cast<int8_t>(command));
      vulm::ConvertHEX_2_BIN(copy, static_cast<int>(text.size()));
      Bytes from_copy = frame_bytes(vulm::kBinBufSize);
      std::memset(vulm::BinBuf, 0x5A, sizeof vulm::BinBuf);
      vulm::ConvertHEX_2_BIN_with_command(text.data(), static_cast<int>(text.size()),
                                          static_cast<int8_t>(command));
      EXPECT_EQ(frame_bytes(vulm::kBinBufSize), from_copy);
    }
  }
}

TEST_F(FrameTest, BuildingTwiceGivesTheSameBytesAndKeepsTheText) {
  char text[vulm::kLineBufSize] = "5652000100C0FFEE0000001A2B3C4D5E6F700000\n";
  const std::string before = text;
  vulm::InsertCommand(text, 3);
  vulm::ConvertHEX_2_BIN(text);
  Bytes first = frame_bytes(20);
  std::string after_first = text;
  vulm::ConvertHEX_2_BIN(text);
  EXPECT_EQ(frame_bytes(20), first);
  EXPECT_EQ(std::string(text), after_first);
  std::string expected = before;
  expected[7] = '3';
  EXPECT_EQ(after_first, expected);
}

TEST_F(FrameTest, OddDigitCountMakesTheLineFeedTheLastLowHalf) {
  // 23 digits and a line feed: byte 11 is (digit * 16 - 45) mod 256, a low
  // half; with ten zero bytes and a zero byte 10 it is the whole checksum.
  // The payload sum keeps the pair's 16-bit value instead.
  const struct {
    char digit;
    unsigned last_byte;
    uint16_t payload_sum;
  } cases[] = {{'0', 0xD3, 0xFFD3},
               {'1', 0xE3, 0xFFE3},
               {'9', 0x63, 0x63},
               {'A', 0x73, 0x73},
               {'F', 0xC3, 0xC3}};
  for (const auto& c : cases) {
    std::string text = std::string(22, '0') + c.digit + "\n";
    vulm::ConvertHEX_2_BIN(text.c_str());
    EXPECT_EQ(frame_bytes(12).back(), c.last_byte) << c.digit;
    EXPECT_EQ(vulm::BinBuf[10], 0x00) << c.digit;
    EXPECT_EQ(vulm::payload_sum(text.c_str()), c.payload_sum) << c.digit;
  }
}

TEST_F(FrameTest, OddByteCountMakesTheLastByteAHighHalf) {
  // 26 digits (13 bytes) and a line feed that is dropped: byte 12 = 05 is
  // a high half on its own, so the checksum is 0500.
  vulm::ConvertHEX_2_BIN("00000000000000000000000005\n");
  EXPECT_EQ(frame_bytes(13), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x00}));
}

TEST_F(FrameTest, BytesBeyondTheFrameKeepWhatAnEarlierFrameLeft) {
  vulm::ConvertHEX_2_BIN((std::string(40, '1') + "0000\n").c_str());  // 22 bytes of 11
  Bytes earlier = frame_bytes(22);
  vulm::ConvertHEX_2_BIN("565200070000000000000000");
  EXPECT_EQ(frame_bytes(12), (Bytes{0x56, 0x52, 0x00, 0x07, 0, 0, 0, 0, 0, 0, 0x56, 0x59}));
  EXPECT_EQ(Bytes(vulm::BinBuf + 12, vulm::BinBuf + 22),
            Bytes(earlier.begin() + 12, earlier.end()));
  EXPECT_EQ(vulm::BinBuf[12], 0x11);
}

TEST_F(FrameTest, DigitRuleForCharactersOutsideTheHexDigits) {
  // 'a' counts 42, 'G' 16, ' ' -23, a line feed -45; only 8 bits of each
  // byte reach the frame.
  const struct {
    const char* pair;
    unsigned byte;
  } cases[] = {{"aa", (42 * 16 + 42) & 0xFF},
               {"G0", 0x00},
               {"0G", 0x10},
               {"1 ", (16 - 23) & 0xFF},
               {"\n\n", (-45 * 16 - 45) & 0xFF}};
  for (const auto& c : cases) {
    std::string text = std::string(c.pair) + "00";
    vulm::ConvertHEX_2_BIN(text.c_str());
    // n = 2: the checksum is the byte itself as a high half.
    EXPECT_EQ(frame_bytes(2), (Bytes{c.byte, 0x00})) << c.pair;
  }
}

TEST_F(FrameTest, TextsTooShortForAChecksumYieldTheirBytesOnly) {
  const struct {
    const char* text;
    Bytes first_bytes;
  } cases[] = {
      {"", {0x77, 0x77}}, {"A", {0x77, 0x77}}, {"AB", {0xAB, 0x77}}, {"AB\n", {0xAB, 0x77}}};
  for (const auto& c : cases) {
    std::memset(vulm::BinBuf, 0x77, vulm::kBinBufSize);
    vulm::ConvertHEX_2_BIN(c.text);
    EXPECT_EQ(frame_bytes(2), c.first_bytes) << '"' << c.text << '"';
  }
}

TEST_F(FrameTest, ATextLongerThanBinBufFillsItAndWritesNoChecksum) {
  // 300 bytes of text: only BinBuf's 222 are built; the slot lies beyond.
  std::string text(600, '3');
  vulm::ConvertHEX_2_BIN(text.c_str());
  EXPECT_EQ(frame_bytes(vulm::kBinBufSize), Bytes(vulm::kBinBufSize, 0x33));
}

TEST_F(FrameTest, ImageChecksumTextIsFourUpperCaseDigits) {
  const std::string head =
      "56520200000000000018"
      "0123456789ABCDEF";                 // characters 0-35
  const std::string tail = "EDCB0000\n";  // characters 40 on
  const struct {
    uint16_t sum;
    const char* digits;
  } cases[] = {{0, "0000"}, {5, "0005"}, {0xAB, "00AB"}, {0xABC, "0ABC"}, {0xFFFF, "FFFF"}};
  for (const auto& c : cases) {
    char line[vulm::kLineBufSize] = {};
    std::strcpy(line, (head + "WXYZ" + tail).c_str());
    vulm::TotalDataCHKSUM = c.sum;
    vulm::InsertCheckSum(line);
    EXPECT_EQ(std::string(line), head + c.digits + tail) << c.sum;
  }
}

TEST_F(FrameTest, InsertCheckSumLeavesALineTooShortForItAlone) {
  char line[vulm::kLineBufSize] = {};
  const std::string text(39, '0');
  std::strcpy(line, text.c_str());
  vulm::TotalDataCHKSUM = 0x1234;
  vulm::InsertCheckSum(line);
  EXPECT_EQ(std::string(line), text);
}

TEST_F(FrameTest, FrameChecksumIsHeaderWordsPlusPayloadSum) {
  // For upper-case hex lines of an even digit count the two sums agree: the
  // data frame's checksum is the five header words (command 3 in byte 3)
  // plus the line's payload sum. Lines of random bytes, slot 0000.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    size_t payload = 1 + random() % 130;
    std::string text;
    char hex[3];
    for (size_t i = 0; i < 10 + payload; ++i) {
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(random() % 256));
      text += hex;
    }
    text += "0000\n";
    size_t n = 10 + payload + 2;
    Bytes frame = build(text, 3, n);
    unsigned header = 0;
    for (size_t k = 0; k < 10; k += 2) header += frame[k] * 256 + frame[k + 1];
    unsigned expected = (header + vulm::payload_sum(text.c_str())) & 0xFFFF;
    EXPECT_EQ(frame[n - 2] * 256 + frame[n - 1], expected) << text;
    EXPECT_EQ(frame[3] & 0x0F, 3u);
  }
}

TEST(PayloadSum, CountsFromByteTenWithTheFirstPairAHighHalf) {
  const struct {
    std::string line;
    uint16_t sum;
  } cases[] = {
      {"", 0},
      {"\n", 0},
      {std::string(20, '7') + "\n", 0},                       // 21 characters: nothing
      {std::string(20, '7') + "A\n", 0xA0 * 256 - 45 * 256},  // 22: (A, line feed) high
      {std::string(20, '7') + "AB\n", 0xAB00},                // 22 digits: byte 10 x 256
      {std::string(20, '7') + "AB", 0xAB00},                  // without its line feed
      {std::string(20, '7') + "ABCD\n", 0xABCD},              // 24 digits: byte 10 x 256 + 11
      {std::string(20, '7') + "ABCDEF\n", 0x9ACD},            // ABCD + EF00 = (1)9ACD
      {std::string(20, '7') + "FFFFFFFF0003\n", 0x0001},      // FFFF + FFFF + 0003 wraps
      // A low half outside the hex digits adds more than a byte: 'a','a' = 714.
      {std::string(20, '7') + "00aa\n", 714},
      {std::string(20, '7') + "aa00\n", (714 * 256) & 0xFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(vulm::payload_sum(c.line.c_str()), c.sum) << c.line;
}

}  // namespace
