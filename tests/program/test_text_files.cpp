// SPDX-License-Identifier: GPL-2.0-or-later
// DOS text streams: carriage returns dropped, 0x1A ends the file, fgets with
// its limit, rewinding, and the handle-level length.
#include <gtest/gtest.h>

#include "src/platform/platform.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::TempDir;

// Runs vulm's text streams and file handles on files written byte for byte into a temporary
// directory, which the fixture sets as the machine's directory. Most tests write through dir_ and
// compare what lines() collects from fgets; those on rewinding, byte counts and in-place lines
// drive a stream themselves. The stream calls take no machine argument, so scope_ has to live as
// long as they are used.
class TextFileTest : public ::testing::Test {
 protected:
  TextFileTest() : machine_(vpc::MachineConfig{}), scope_(machine_) {
    machine_.set_directory(dir_.path());
  }
  // This body runs before the members are destroyed, so a stream left open by a failed ASSERT is
  // closed while machine and directory still exist.
  ~TextFileTest() override { vulm::close_all_streams(); }

  std::vector<std::string> lines(const std::string& name, int limit = 300) {
    std::vector<std::string> out;
    vulm::TextFile* f = vulm::fopen(name.c_str(), "rt");
    if (f == nullptr) return {"<none>"};
    char buffer[512];
    while (vulm::fgets(buffer, limit, f) != nullptr) out.push_back(buffer);
    vulm::fclose(f);
    return out;
  }

  TempDir dir_;
  vpc::Machine machine_;
  vpc::CurrentMachine scope_;
};

TEST_F(TextFileTest, CarriageReturnsAreDropped) {
  dir_.write("a.vrd", "AB\r\nCD\r\n");
  dir_.write("b.vrd", "AB\nCD\n");
  EXPECT_EQ(lines("a.vrd"), (std::vector<std::string>{"AB\n", "CD\n"}));
  EXPECT_EQ(lines("a.vrd"), lines("b.vrd"));
}

TEST_F(TextFileTest, ByteOneAEndsTheFile) {
  // The literal is split because "\x1AEF" would be read as a single hex escape; 9 counts all
  // bytes, 6 up to 0x1A and 3 after.
  dir_.write("a.vrd", std::string("AB\nCD\x1A"
                                  "EF\n",
                                  9));
  EXPECT_EQ(lines("a.vrd"), (std::vector<std::string>{"AB\n", "CD"}));
}

TEST_F(TextFileTest, LastLineWithoutLineFeed) {
  dir_.write("a.vrd", "AB\nCD");
  EXPECT_EQ(lines("a.vrd"), (std::vector<std::string>{"AB\n", "CD"}));
}

TEST_F(TextFileTest, LongLineComesInPiecesOf299) {
  // A limit of 300 leaves 299 characters beside the ending zero, so 400 split into 299 and 101.
  std::string line(400, 'A');
  dir_.write("a.vrd", line + "\n");
  std::vector<std::string> got = lines("a.vrd");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::string(299, 'A'));
  EXPECT_EQ(got[1], std::string(101, 'A') + "\n");
}

TEST_F(TextFileTest, LineFeedCountsInTheLimit) {
  dir_.write("a.vrd", std::string(299, 'B') + "\nC\n");
  std::vector<std::string> got = lines("a.vrd");
  ASSERT_EQ(got.size(), 3u);  // 299 characters fill the read; the line feed comes alone
  EXPECT_EQ(got[1], "\n");
}

TEST_F(TextFileTest, RewindReadsFromTheStartAgain) {
  dir_.write("a.vrd", "L1\nL2\nL3\n");
  vulm::TextFile* f = vulm::fopen("a.vrd", "rt");
  ASSERT_NE(f, nullptr);
  char buffer[300];
  // Reading to the end first makes the seek prove that it also undoes the end-of-file state.
  while (vulm::fgets(buffer, 300, f) != nullptr) {
  }
  EXPECT_EQ(vulm::fseek(f, 0, vulm::kSeekStart), 0);
  ASSERT_NE(vulm::fgets(buffer, 300, f), nullptr);
  EXPECT_STREQ(buffer, "L1\n");
  vulm::fclose(f);
}

// read_line says what fgets stored and how long the text is to its first
// zero byte; a zero byte does not end the piece.
TEST_F(TextFileTest, ReadLineCountsTheBytesAndTheTextBeforeAZero) {
  // The explicit length keeps the bytes after the zero: 6 for the first line, 4 for the second,
  // stored as 3 without its carriage return.
  dir_.write("a.vrd", std::string("AB\0CD\nEF\r\n", 10));
  vulm::TextFile* f = vulm::fopen("a.vrd", "rt");
  ASSERT_NE(f, nullptr);
  char buffer[300];
  int text = -1;
  EXPECT_EQ(vulm::read_line(buffer, 300, f, &text), 6);
  EXPECT_EQ(text, 2);
  EXPECT_EQ(std::string(buffer, 6), std::string("AB\0CD\n", 6));
  EXPECT_EQ(vulm::read_line(buffer, 300, f, &text), 3);
  EXPECT_EQ(text, 3);
  EXPECT_STREQ(buffer, "EF\n");
  EXPECT_EQ(vulm::read_line(buffer, 300, f, &text), 0);
  vulm::fclose(f);
}

// The check's reader: a plain line where it lies, every other line left
// for read_line, and together the pieces fgets gives, for lines of every
// kind and lines that the stream's 512-byte reads cut.
TEST_F(TextFileTest, PlainLinesInPlaceAndTheRestAsFgetsReadsThem) {
  std::string lines_of_281;
  // With 281 bytes a line, the read boundary at 512 falls inside the second line and the one at
  // 1024 inside the fourth.
  for (int i = 0; i < 9; ++i) lines_of_281 += std::string(280, static_cast<char>('A' + i)) + "\n";
  const std::string files[] = {
      lines_of_281,
      "AB\r\nCD\r\n" + std::string(300, 'E') + "\r\nF",
      std::string("G\rH\nI\x1AJ\n", 8) + "\n",
      std::string("K\0L\nMN\n\n\nO", 10),
      std::string(298, 'P') + "\n" + std::string(299, 'Q') + "\n" + std::string(511, 'R') +
          "\r\nS\n",
      std::string(510, 'T') + "\r\n" + std::string(5, 'U') + "\r",
  };
  int plain_in_first = -1;
  for (const std::string& text : files) {
    SCOPED_TRACE(text.substr(0, 20));
    dir_.write("a.vrd", text);
    std::vector<std::string> got;
    vulm::TextFile* f = vulm::fopen("a.vrd", "rt");
    ASSERT_NE(f, nullptr);
    char buffer[300];
    int plain = 0;
    for (;;) {
      int count = 0;
      // Null means either a line that is not plain or the end, so only fgets may end the loop. The
      // count leaves out the line feed, which is added back for the comparison.
      if (const char* line = vulm::read_plain_line(f, 300, &count)) {
        ++plain;
        got.push_back(std::string(line, static_cast<size_t>(count)) + "\n");
        continue;
      }
      if (vulm::fgets(buffer, 300, f) == nullptr) break;
      got.push_back(buffer);
    }
    vulm::fclose(f);
    EXPECT_EQ(got, lines("a.vrd"));
    if (plain_in_first < 0) plain_in_first = plain;
  }
  EXPECT_EQ(plain_in_first, 9) << "every line of 281 bytes in place, cut by a read or not";
}

TEST_F(TextFileTest, MissingFileAndLength) {
  EXPECT_EQ(vulm::fopen("none.vrd", "rt"), nullptr);
  EXPECT_EQ(vulm::open("none.vrd", vulm::kReadOnly), -1);
  dir_.write("a.vrd", std::string(839, 'x'));
  int h = vulm::open("a.vrd", vulm::kReadOnly);
  ASSERT_GE(h, 0);
  EXPECT_EQ(vulm::filelength(h), 839);
  vulm::close(h);
}

}  // namespace
