// SPDX-License-Identifier: GPL-2.0-or-later
// The checksum pre-pass: the three special lines, the image checksum over
// the page lines as the DOS text stream returns them, the rewind to line 1,
// and the end when the file cannot be opened again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/VKT_BFL1.h"
#include "tests/support/firmware_files.h"

namespace {

using firmware_files::join;
using firmware_files::kChecksumLine;
using firmware_files::kFinal;
using firmware_files::kHeader;
using firmware_files::kPage0;
using firmware_files::kPage0Sum;
using firmware_files::kPage1;
using firmware_files::kPage1Sum;

class PrePass : public ::testing::Test {
 protected:
  void SetUp() override {
    vulm::reset_frames();
    vulm::SourceFile = nullptr;
    std::strcpy(vulm::firmware_name, "v106.vrd");
  }
  // Runs the pre-pass over content; false when it ended the program.
  bool run(const std::string& content) {
    m_.dir.write("v106.vrd", content);
    try {
      vulm::checksum_prepass();
    } catch (const vpc::RunEnd& end) {
      end_ = end;
      return false;
    }
    return true;
  }
  std::string next_line() {
    char buffer[vulm::kLineBufSize];
    if (vulm::fgets(buffer, vulm::kLineReadLimit, vulm::SourceFile) == nullptr) return "<end>";
    return buffer;
  }

  firmware_files::MachineInDir m_;
  vpc::RunEnd end_{};
};

TEST_F(PrePass, KeepsTheSpecialLinesSumsThePagesAndRewinds) {
  ASSERT_TRUE(run(firmware_files::valid_file()));
  EXPECT_EQ(std::string(vulm::HeaderBuf), kHeader + "\n");
  EXPECT_EQ(std::string(vulm::FooterBuf0), kChecksumLine + "\n");
  EXPECT_EQ(std::string(vulm::FooterBuf1), kFinal + "\n");
  EXPECT_EQ(vulm::TotalDataCHKSUM, (kPage0Sum + kPage1Sum) & 0xFFFF);
  // Open, and back at line 1 (not line 4).
  ASSERT_NE(vulm::SourceFile, nullptr);
  EXPECT_EQ(next_line(), kHeader + "\n");
}

TEST_F(PrePass, ImageChecksumCases) {
  const std::string fill = std::string(20, '0');
  const struct {
    const char* name;
    std::string pages;
    uint16_t sum;
  } cases[] = {
      {"three lines only", "", 0},
      {"21 characters add nothing", fill + "\n", 0},
      {"an empty line adds nothing", "\n" + fill + "1234\n", 0x1234},
      {"22 digits: byte 10 x 256", fill + "AB\n", 0xAB00},
      {"24 digits: byte 10 x 256 + byte 11", fill + "ABCD\n", 0xABCD},
      {"wraps at 16 bits", fill + "FFFF\n" + fill + "FFFF\n" + fill + "0003\n", 0x0001},
      {"last line without its line feed", fill + "1234\n" + fill + "4321", 0x5555},
      {"0x1A ends the file", fill + "1234\n\x1A" + fill + "4321\n", 0x1234},
  };
  for (const auto& c : cases) {
    SetUp();
    // Lines 1-3 with digits that would change the sum if they counted.
    ASSERT_TRUE(run(join({fill + "7777", fill + "8888", fill + "9999"}) + c.pages)) << c.name;
    EXPECT_EQ(vulm::TotalDataCHKSUM, c.sum) << c.name;
    vulm::fclose(vulm::SourceFile);
  }
}

TEST_F(PrePass, CrLfFileSumsAndReadsAsTheLfFile) {
  ASSERT_TRUE(run(firmware_files::valid_file("\n")));
  const uint16_t lf_sum = vulm::TotalDataCHKSUM;
  const std::string lf_header = vulm::HeaderBuf, lf_footer0 = vulm::FooterBuf0;
  vulm::fclose(vulm::SourceFile);
  SetUp();
  ASSERT_TRUE(run(firmware_files::valid_file("\r\n")));
  EXPECT_EQ(vulm::TotalDataCHKSUM, lf_sum);
  EXPECT_EQ(std::string(vulm::HeaderBuf), lf_header);
  EXPECT_EQ(std::string(vulm::FooterBuf0), lf_footer0);
}

TEST_F(PrePass, ALongLineIsSummedInPiecesOf299) {
  // A 400-digit page line comes back as characters 0-298 (no line feed, the
  // odd last character dropped) and 299-399 with the line feed. Each piece
  // sums its own payload from its character 20.
  std::string line(400, '0');
  line[20] = '1';   // first piece, byte 10 (high): 1000
  line[298] = '7';  // first piece's dropped last character: nothing
  line[300] = '5';  // second piece, character 1 (its header): nothing
  line[319] = '3';  // second piece, character 20 (byte 10, high): 3000
  line[399] = 'C';  // second piece, pair 40 (high) with the line feed: (C*16 - 45) * 256
  ASSERT_TRUE(run(join({kHeader, kChecksumLine, kFinal, line})));
  EXPECT_EQ(vulm::TotalDataCHKSUM, 0x1000 + 0x3000 + 0x9300);
}

TEST_F(PrePass, AFileOfFewerThanThreeLinesLeavesTheMissingOnesEmpty) {
  std::strcpy(vulm::FooterBuf1, "stale");
  ASSERT_TRUE(run(join({kHeader, kChecksumLine})));
  EXPECT_EQ(std::string(vulm::FooterBuf0), kChecksumLine + "\n");
  EXPECT_EQ(std::string(vulm::FooterBuf1), "");
  EXPECT_EQ(vulm::TotalDataCHKSUM, 0);
}

TEST_F(PrePass, AFileThatCannotBeOpenedAgainEndsAfterAKey) {
  m_.machine.keyboard.push({'x', 0});
  m_.opens.fail(1);
  EXPECT_FALSE(run(firmware_files::valid_file()));
  EXPECT_EQ(m_.machine.stdout_text, "\nError opening the source file - will exit to DOS");
  EXPECT_EQ(end_.kind, vpc::EndKind::Exit);
  EXPECT_EQ(end_.status, 2);
  EXPECT_EQ(m_.machine.keys_left(), 0u);  // the key was taken
}

}  // namespace
