// SPDX-License-Identifier: GPL-2.0-or-later
// The firmware file check: which files may be sent, the first offending line
// and its reason, and the whole program's end on a refused file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "src/VKT_BFL1.h"
#include "src/firmware_check.h"
#include "tests/support/firmware_files.h"

namespace {

using firmware_files::join;
using firmware_files::kChecksumLine;
using firmware_files::kFinal;
using firmware_files::kHeader;
using firmware_files::kPage0;
using firmware_files::kPage1;

// A page line of this many digits, its length word (bytes 8-9) the line's
// byte count; the rest is A digits, and the checksum slot 0000 where there
// is room for one.
std::string digits(size_t count) {
  // Bytes 8-9 are digits 16 to 19, so a line of fewer than 20 digits has no room for a length word
  // and stays plain A digits.
  if (count < 20) return std::string(count, 'A');
  char length_word[8];
  // The mask keeps the word to four digits, so it fits the buffer and head is 20 characters for
  // every count. An odd count rounds down: 299 digits give 149, written 0095, the same word as for
  // 298.
  std::snprintf(length_word, sizeof length_word, "%04zX", (count / 2) & 0xFFFF);
  std::string head = "5652000000000000" + std::string(length_word);
  // With 20 to 23 digits the word fits but the slot does not. digits(22) is head and AA; its word
  // 000B agrees with its 11 bytes, so the word is not what gets the line refused.
  if (count < 24) return head + std::string(count - 20, 'A');
  // digits(280) is head with the word 008C, 256 A digits and the slot. digits(24) is the shortest
  // line with a slot and has no A digits between.
  return head + std::string(count - 24, 'A') + "0000";
}

// n page lines of 140 bytes (281 characters with the line feed) after the
// three special lines (99 characters).
std::string pages_file(size_t n, const std::string& end = "\n") {
  std::string page = digits(280);
  std::string out = join({kHeader, kChecksumLine, kFinal}, end);
  // The largest files here pass 9 MB, so the space is taken once instead of growing line by line.
  // The end string counts per page because CR LF makes each line one byte longer.
  out.reserve(out.size() + n * (page.size() + end.size()));
  for (size_t i = 0; i < n; ++i) out += page + end;
  return out;
}

// The outcome of one check, with the reason copied into a string so that cases can be compared by
// content.
struct CheckResult {
  bool accepted;
  int line;
  std::string reason;
};

// Writes the content over v106.vrd and checks it. Tests that call this more than once on one
// machine rely on the file being read anew each time.
CheckResult check(firmware_files::MachineInDir& m, const std::string& content) {
  m.dir.write("v106.vrd", content);
  // No case expects line -1, so a refusal that left the line unset would fail its comparison.
  vulm::FirmwareProblem problem{-1, nullptr};
  bool ok = vulm::check_firmware_file("v106.vrd", &problem);
  // A std::string must not be built from a null pointer, so a reason that was never set becomes
  // the empty string.
  return {ok, problem.line, problem.reason ? problem.reason : ""};
}

const std::string kThree = join({kHeader, kChecksumLine, kFinal});

TEST(FirmwareCheck, RefusesWithTheFirstOffendingLine) {
  const struct {
    const char* name;
    std::string content;
    // Counted from 1. A missing line has the number it would have had: 1 in an empty file, 4 after
    // the three special lines alone.
    int line;
    const char* reason;
  } cases[] = {
      {"empty file", "", 1, "missing line"},
      {"one line", join({kHeader}), 2, "missing line"},
      {"two lines", join({kHeader, kChecksumLine}), 3, "missing line"},
      {"0x1A before line 3", join({kHeader, kChecksumLine}) + "\x1A" + kFinal + "\n", 3,
       "end-of-file mark before the end"},
      {"0x1A then a page", kThree + join({kPage0}) + "\x1A" + kPage1 + "\n", 5,
       "end-of-file mark before the end"},
      {"0x1A inside the last line", kThree + kPage0 + "\x1A" + "0000\n", 4,
       "end-of-file mark before the end"},
      {"0x1A, padding, then text", firmware_files::valid_file("\r\n") + "\x1A\x1A\r\n\x1Axyz", 6,
       "end-of-file mark before the end"},
      {"0x1A then a zero byte", firmware_files::valid_file() + "\x1A" + std::string(1, '\0'), 6,
       "end-of-file mark before the end"},
      {"three lines", kThree, 4, "missing page line"},
      {"three lines and padding", kThree + "\x1A\x1A\r\n", 4, "missing page line"},
      {"three lines, 0x1A, a page", kThree + "\x1A" + kPage0, 4, "end-of-file mark before the end"},
      {"a page's length word",
       kThree + join({"5652000000000000000E"
                      "DEADBEEF0000"}),
       4, "length word 14, but the line has 16 bytes"},
      {"the header's length word", join({"5652010054410106000D0000", kChecksumLine, kFinal}), 1,
       "length word 13, but the line has 12 bytes"},
      {"a length word that counts the digits",
       kThree + join({kPage0.substr(0, 16) + "0020" + kPage0.substr(20)}), 4,
       "length word 32, but the line has 16 bytes"},
      // Its high byte counts as much as its low one: 0x018C is not 140.
      {"a length word wrong in its high byte",
       kThree + join({"5652000000000000018C" + std::string(256, 'A') + "0000"}), 4,
       "length word 396, but the line has 140 bytes"},
      // The frame checksum's place: any digits there make a frame the
      // drive refuses for ever.
      {"a page's checksum slot", kThree + join({kPage0.substr(0, 28) + "0001"}), 4,
       "checksum slot (last four digits) is not 0000"},
      {"the header's checksum slot",
       join({kHeader.substr(0, 20) + "1000", kChecksumLine, kFinal, kPage0}), 1,
       "checksum slot (last four digits) is not 0000"},
      {"the checksum line's slot",
       join({kHeader, kChecksumLine.substr(0, 44) + "00F0", kFinal, kPage0}), 2,
       "checksum slot (last four digits) is not 0000"},
      {"a bad character before a bad length word",
       kThree + join({"5652000000000000000E"
                      "DEADBEEf0000"}),
       4, "lowercase digit"},
      {"lowercase a-f", kThree + join({"5652000000000000000Cdeadbeef0000"}), 4, "lowercase digit"},
      {"G in the header", join({"G" + kHeader.substr(1), kChecksumLine, kFinal}), 1,
       "not a hex digit"},
      {"a space", kThree + join({kPage0, kPage1.substr(0, 10) + " " + kPage1.substr(11)}), 5,
       "not a hex digit"},
      {"a tab before the line feed", kThree + join({kPage0 + "\t"}), 4, "not a hex digit"},
      {"a zero byte inside a line",
       kThree + kPage0.substr(0, 5) + std::string(1, '\0') + kPage0.substr(6) + "\n", 4,
       "not a hex digit"},
      {"a line that starts with a zero byte", kThree + std::string(1, '\0') + "\n", 4,
       "not a hex digit"},
      {"a zero byte ending a full piece, more after it",
       kThree + digits(298) + std::string(1, '\0') + "AB\n", 4, "not a hex digit"},
      {"a zero byte at the end of the file", kThree + std::string(1, '\0'), 4, "not a hex digit"},
      {"zero bytes after the last line's digits", kThree + kPage0 + std::string(2, '\0'), 4,
       "not a hex digit"},
      {"a zero byte before the line feed", kThree + kPage0 + std::string(1, '\0') + "\n", 4,
       "not a hex digit"},
      {"odd number of digits", join({kHeader, kChecksumLine, kFinal + "0"}), 3,
       "odd number of digits"},
      {"odd, last line without line feed", kThree + kPage0 + "\n" + kPage1 + "0", 5,
       "odd number of digits"},
      {"22 digits", kThree + join({digits(22)}), 4, "line too short"},
      {"an empty line", kThree + join({kPage0, ""}), 5, "line too short"},
      {"line 2 of 42 digits", join({kHeader, kChecksumLine.substr(0, 42), kFinal}), 2,
       "line too short"},
      {"299 digits and a line feed", kThree + join({digits(299)}), 4, "line too long"},
      {"400 digits", kThree + join({digits(400)}), 4, "line too long"},
      {"299 digits, no line feed, at the end", kThree + digits(299), 4, "line too long"},
      {"the first of two bad lines", kThree + join({digits(22), "x"}), 4, "line too short"},
  };
  for (const auto& c : cases) {
    // A new machine and directory for each case, so no file or open stream carries over from the
    // one before.
    firmware_files::MachineInDir m;
    CheckResult r = check(m, c.content);
    EXPECT_FALSE(r.accepted) << c.name;
    EXPECT_EQ(r.line, c.line) << c.name;
    EXPECT_EQ(r.reason, c.reason) << c.name;
  }
}

// These cases sit on the accepting side of the limits: 24 and 298 digits pass where 22 and 299 are
// refused, and 32651 pages pass where 32652 do not. Line feeds, CR LF, a last line without its
// line end and trailing 0x1A padding are all accepted.
TEST(FirmwareCheck, AcceptsWhatTheDosTextRulesReadAsHexLines) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"line feeds", firmware_files::valid_file()},
      {"CR LF", firmware_files::valid_file("\r\n")},
      {"last line without its line feed", kThree + kPage0 + "\n" + kPage1},
      {"0x1A at the end", firmware_files::valid_file() + "\x1A"},
      {"0x1A padding, line ends among it",
       firmware_files::valid_file("\r\n") + "\x1A\r\n\x1A\x1A\n"},
      {"CR LF, last line without its line feed, then 0x1A",
       join({kHeader, kChecksumLine, kFinal}, "\r\n") + kPage0 + "\x1A\x1A"},
      {"one page", kThree + kPage0},
      {"32651 pages: 9175030 bytes, NumOfPages 32767", pages_file(32651)},
      {"24 digits", kThree + join({digits(24)})},
      {"298 digits", kThree + join({digits(298)})},
      {"298 digits, no line feed, at the end", kThree + digits(298)},
  };
  for (const auto& c : cases) {
    firmware_files::MachineInDir m;
    CheckResult r = check(m, c.content);
    EXPECT_TRUE(r.accepted) << c.name << ": line " << r.line << ": " << r.reason;
  }
}

// The limit is on the file's size, not on its count of page lines. Line feeds count as well, so
// 32652 pages are already too many: 99 + 32652 * 281 = 9175311 bytes.
TEST(FirmwareCheck, RefusesMorePagesThanNumOfPagesHolds) {
  // 32768 * 280 = 9175040 bytes make NumOfPages 32768, past its 16 bits.
  const struct {
    const char* name;
    std::string content;
    // Where the text itself gets to 9175040 bytes, this is the line in which it does so, even with
    // more lines after it. In the third case 99 + 32650 * 281 = 9174749, and 290 digits with their
    // line feed add the missing 291. Where only carriage returns or padding make the file too
    // long, it is the last page line.
    int line;
  } cases[] = {
      // The text passes 9175040 bytes in the last page line.
      {"line feeds", pages_file(32652), 3 + 32652},
      {"the first line past, more after it", pages_file(33000), 3 + 32652},
      // A line whose text ends at byte 9175040 exactly is the one named,
      // not the next.
      {"the line that reaches it exactly, more after it",
       pages_file(32650) + join({digits(290), digits(280)}), 3 + 32650 + 1},
      // Carriage returns make the file that long; its text is shorter.
      {"CR LF", pages_file(32600, "\r\n"), 3 + 32600},
      {"0x1A padding", pages_file(32651) + std::string(20, '\x1A'), 3 + 32651},
  };
  for (const auto& c : cases) {
    firmware_files::MachineInDir m;
    CheckResult r = check(m, c.content);
    EXPECT_FALSE(r.accepted) << c.name;
    EXPECT_EQ(r.line, c.line) << c.name;
    EXPECT_EQ(r.reason, "too many pages") << c.name;
  }
}

// The sum is reached in two ways, by the check and by the pre-pass reading the same file, and the
// two must agree.
TEST(FirmwareCheck, GivesTheImageChecksumThePrePassWouldAddUp) {
  const struct {
    const char* name;
    std::string content;
    // 0 means that no fixed value is given; the case then only compares the check with the
    // pre-pass.
    uint16_t sum;
  } cases[] = {
      {"two pages", firmware_files::valid_file(),
       (firmware_files::kPage0Sum + firmware_files::kPage1Sum) & 0xFFFF},
      {"CR LF", firmware_files::valid_file("\r\n"),
       (firmware_files::kPage0Sum + firmware_files::kPage1Sum) & 0xFFFF},
      // An odd byte count: byte 10 a high half, then the slot (0000, which
      // adds nothing).
      {"13 bytes",
       kThree + join({"5652000000000000000D"
                      "34"
                      "0000"}),
       0x3400},
      {"long pages", pages_file(40), 0},
  };
  for (const auto& c : cases) {
    firmware_files::MachineInDir m;
    m.dir.write("v106.vrd", c.content);
    vulm::FirmwareProblem problem{-1, nullptr};
    // Starts at a value other than 0, so a check that added to the caller's variable instead of
    // setting it would come out 0x5555 too high.
    uint16_t sum = 0x5555;
    ASSERT_TRUE(vulm::check_firmware_file("v106.vrd", &problem, &sum))
        << c.name << ": " << problem.reason;
    // The pre-pass takes its file name from one global and leaves its sum in another. Both outlive
    // a round of this loop, so the reset and the name come before every call.
    vulm::reset_frames();
    std::strcpy(vulm::firmware_name, "v106.vrd");
    vulm::checksum_prepass();  // not told the sum: it adds the lines up
    // Done while this round's machine still exists; m is destroyed at the end of the loop body.
    vulm::close_all_streams();
    EXPECT_EQ(sum, vulm::TotalDataCHKSUM) << c.name;
    if (c.sum != 0) {
      EXPECT_EQ(sum, c.sum) << c.name;
    }
  }
}

// Each round leaves the check in three ways: at the end of a good file, at a bad line, and where a
// line is missing. If just one of them kept its stream, four rounds would use up all four, so six
// rounds are enough to show it.
TEST(FirmwareCheck, ClosesEveryStreamItOpens) {
  // The program has four streams; a check that kept one would run out.
  firmware_files::MachineInDir m;
  for (int round = 0; round < 6; ++round) {
    EXPECT_TRUE(check(m, firmware_files::valid_file()).accepted) << round;
    EXPECT_EQ(check(m, kThree + join({digits(22)})).reason, "line too short") << round;
    EXPECT_EQ(check(m, join({kHeader})).reason, "missing line") << round;
  }
}

// The bad line is the second page, so the check has to get through four good lines before it
// refuses.
TEST(FirmwareCheck, ARefusedFileEndsTheProgramBeforeAnyPortIsTouched) {
  testing_support::TempDir dir;
  dir.write("v106.vrd", kThree + join({kPage0, "5652000000000000000Cdeadbeef0000"}));
  testing_support::Scenario s;
  s.words = {"v106", "dbg"};
  s.dir = dir.str();
  s.trace = true;
  auto r = testing_support::run(s);
  EXPECT_EQ(r.machine->stdout_text, "\nInvalid firmware file v106.vrd, line 5: lowercase digit");
  // The line feed before the message puts it on row 2, where its 55 characters fill columns 1 to
  // 55.
  EXPECT_EQ(r.text(2, 1, 55), "Invalid firmware file v106.vrd, line 5: lowercase digit");
  EXPECT_EQ(r.outcome.status, 2);
  EXPECT_EQ(r.outcome.end, vpc::EndKind::Exit);
  // This is the whole trace. A port access or a key wait would add a line of its own, so the
  // program ends without either.
  EXPECT_EQ(r.trace, "exit 2\n");
}

TEST(FirmwareCheck, AFileThatCannotBeOpenedForTheCheckIsRefused) {
  testing_support::TempDir dir;
  dir.write("v106.vrd", firmware_files::valid_file());
  testing_support::Scenario s;
  s.words = {"v106"};
  s.dir = dir.str();
  s.fail_open = 3;  // the stream and the handle open; the check's own open fails
  s.trace = true;
  auto r = testing_support::run(s);
  EXPECT_EQ(r.machine->stdout_text, "\nInvalid firmware file v106.vrd, line 0: cannot be opened");
  EXPECT_EQ(r.outcome.status, 2);
  EXPECT_EQ(r.trace, "exit 2\n");
}

// Status 2 is also the end for a file that does not open, so a status other than 2 and no message
// together show that the run got past both.
TEST(FirmwareCheck, AnAcceptedFileGoesOnToTheDriveScreens) {
  testing_support::TempDir dir;
  dir.write("v106.vrd", firmware_files::valid_file("\r\n"));
  testing_support::Scenario s;
  s.words = {"v106"};
  s.dir = dir.str();
  // Answers the first key wait, the drive question, which comes after the file check.
  s.keys = "Esc";
  auto r = testing_support::run(s);
  EXPECT_EQ(r.machine->stdout_text.find("Invalid"), std::string::npos) << r.machine->stdout_text;
  EXPECT_NE(r.outcome.status, 2);
}

}  // namespace
