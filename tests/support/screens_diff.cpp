// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/screens_diff.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "tests/support/test_support.h"
#include "vpc/board/cp437.h"

namespace screens_testing {
namespace {

// Splits two screen dumps into lines and reports where they differ, cell by cell. The first 25
// lines are read as screen text, one UTF-8 character per column, the next 25 as attributes, two
// characters per column, and later lines are compared whole. screen_diff passes every difference
// to one reporter, which counts them all but prints only the first kMaxReported.
constexpr int kTextLines = 25;
constexpr int kAttrLines = 25;
constexpr int kMaxReported = 40;

std::vector<std::string> lines_of(const std::string& dump) {
  std::vector<std::string> out;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// One UTF-8 string per character, so columns can be compared.
std::vector<std::string> characters(const std::string& line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < line.size();) {
    unsigned char lead = static_cast<unsigned char>(line[i]);
    // The lead byte alone gives the length: 0xE2 starts a 3-byte character, so a box-drawing line
    // takes one column here, not three. A character cut off at the end of the line is kept short,
    // because substr stops at the end.
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.push_back(line.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace

std::string golden_screen(const std::string& name) {
  return testing_support::read_file(std::string(VULM_SOURCE_DIR) + "/tests/golden/screens/" + name +
                                    ".screen");
}

std::string screen_diff(const std::string& expected, const std::string& actual) {
  std::vector<std::string> want = lines_of(expected), got = lines_of(actual);
  std::ostringstream out;
  int reported = 0;
  auto report = [&](const std::string& text) {
    // The counter runs on past the limit so that the last line can tell what was left out: 45
    // reports print 40 and "... 5 more differences".
    if (reported++ < kMaxReported) out << text << "\n";
  };
  if (want.size() != got.size())
    report("line count: expected " + std::to_string(want.size()) + ", got " +
           std::to_string(got.size()));
  // Lines that only the longer dump has are not listed; the line count report above stands for
  // them.
  size_t common = std::min(want.size(), got.size());
  for (size_t i = 0; i < common; ++i) {
    if (want[i] == got[i]) continue;
    int row = static_cast<int>(i) + 1;
    if (i < kTextLines) {
      std::vector<std::string> w = characters(want[i]), g = characters(got[i]);
      for (size_t c = 0; c < std::max(w.size(), g.size()); ++c) {
        std::string wc = c < w.size() ? w[c] : "(none)", gc = c < g.size() ? g[c] : "(none)";
        if (wc != gc)
          report("text row " + std::to_string(row) + " col " + std::to_string(c + 1) +
                 ": expected '" + wc + "', got '" + gc + "'");
      }
      // Both whole rows follow the cells, and they count towards the same limit.
      report("  expected row " + std::to_string(row) + ": " + want[i]);
      report("  got      row " + std::to_string(row) + ": " + got[i]);
    } else if (i < kTextLines + kAttrLines) {
      int attr_row = row - kTextLines;
      // Offset 6 is column 4. A cell that one side lacks shows as "--".
      for (size_t c = 0; c + 1 < std::max(want[i].size(), got[i].size()); c += 2) {
        std::string wa = c + 1 < want[i].size() ? want[i].substr(c, 2) : "--";
        std::string ga = c + 1 < got[i].size() ? got[i].substr(c, 2) : "--";
        if (wa != ga)
          report("attr row " + std::to_string(attr_row) + " col " + std::to_string(c / 2 + 1) +
                 ": expected " + wa + ", got " + ga);
      }
    } else {
      report("expected '" + want[i] + "', got '" + got[i] + "'");
    }
  }
  if (reported > kMaxReported) out << "... " << (reported - kMaxReported) << " more differences\n";
  return out.str();
}

}  // namespace screens_testing
