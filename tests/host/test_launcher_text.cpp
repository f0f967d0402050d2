// SPDX-License-Identifier: GPL-2.0-or-later
// What the boot medium's launcher prints: every line within the console's
// width, broken between words only, under its own text; its menu; and its
// words for a run of vulm-hw that said nothing of its end.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/wrapped_text.h"
#include "host/launcher_text.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST(FitToWidth, BreaksBetweenWordsUnderTheLinesOwnText) {
  const struct {
    const char* name;
    std::string text;
    size_t width;
    std::string fitted;
  } cases[] = {
      {"short lines stay", " Enter  flash the drive\n\n R      restart\n", 80,
       " Enter  flash the drive\n\n R      restart\n"},
      {"under a key's text", " Q      read the drive's version only: nothing is sent", 30,
       " Q      read the drive's\n        version only: nothing\n        is sent"},
      {"under a label's text",
       "  0000:00:01.1  IDE function: primary channel 0x1F0 (legacy), secondary channel 0x170", 50,
       "  0000:00:01.1  IDE function: primary channel\n                0x1F0 (legacy), secondary "
       "channel\n                0x170"},
      {"two columns in, without a label", "  position 1 (primary slave): ATAPI CD-ROM drive", 30,
       "  position 1 (primary slave):\n    ATAPI CD-ROM drive"},
      {"a word wider than the room is cut", " see /a/very/long/path/of/a/file", 16,
       " see\n   /a/very/long/\n   path/of/a/fil\n   e"},
      {"exactly the width stays", std::string(80, 'x'), 80, std::string(80, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fitted = host::fit_to_width(c.text, c.width);
    EXPECT_EQ(fitted, c.fitted);
    for (const std::string& line : lines_of(fitted)) EXPECT_LE(line.size(), c.width) << line;
  }
}

// Every line of the menu fits the console, at 80 columns and at 40, and
// says the same words in the same order.
TEST(LauncherText, TheMenuFitsEveryConsole) {
  const std::vector<boot::Firmware> one = {{"v106.vrd", "v106", "1.06"}};
  const std::vector<boot::Firmware> two = {{"v106.vrd", "v106", "1.06"},
                                           {"v107.vrd", "v107", "1.07"}};
  const std::string functions =
      "  0000:00:01.1  IDE function: primary channel 0x1F0 (legacy), secondary channel 0x170 "
      "(legacy)\n"
      "  0000:00:1f.2  SATA function (AHCI): vulm cannot reach drives on it\n";
  const std::string positions =
      " What answers there (IDENTIFY, read at start; nothing else was sent):\n"
      "  position 2 (secondary master): ATAPI CD-ROM drive, model \"QEMU DVD-ROM\", serial "
      "QM00003, firmware 2.5+\n";
  for (const auto& files : {one, two}) {
    std::string menu = boot::menu_text(files, functions, positions);
    for (size_t width : {80u, 40u}) {
      SCOPED_TRACE(width);
      std::string fitted = host::fit_to_width(menu, width);
      for (const std::string& line : lines_of(fitted)) EXPECT_LE(line.size(), width) << line;
      EXPECT_EQ(words_of(fitted), words_of(menu));
    }
  }
  // What the boot tests look for stays on one line at 80 columns.
  std::string fitted = host::fit_to_width(boot::menu_text(one, functions, positions), 80);
  EXPECT_NE(fitted.find("\n Enter  flash the drive with v106.vrd\n"), std::string::npos);
  EXPECT_NE(fitted.find("\n Q      read the drive's version only: nothing is sent"),
            std::string::npos)
      << fitted;
}

// vulm-hw's own line is what the medium shows; where vulm-hw said nothing,
// the launcher says what it saw and never guesses what reached the drive.
TEST(LauncherText, EndWordsWhenVulmHwSaidNothing) {
  const struct {
    int status;
    std::string reported, shown;
  } cases[] = {
      {0, "vulm-hw: status 0: declined at the confirmation: nothing was read or sent",
       "vulm-hw: status 0: declined at the confirmation: nothing was read or sent"},
      {127, "", "vulm-hw could not be started: nothing ran."},
      {-1, "", "vulm-hw could not be started: nothing ran."},
      {128 + 9, "",
       "vulm-hw was ended by signal 9 (Killed) before it said how the run ended: what reached "
       "the drive is not known."},
      {3, "",
       "vulm-hw ended with status 3 without saying how the run ended: what reached the drive "
       "is not known."},
  };
  for (const auto& c : cases) EXPECT_EQ(boot::end_text(c.status, c.reported), c.shown);
}

}  // namespace
