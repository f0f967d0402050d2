// SPDX-License-Identifier: GPL-2.0-or-later
// mkvrd through its binary: the file pack writes, the image unpack gives
// back, what check prints and refuses (with vulm's own words), and its
// usage errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/firmware_files.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::TempDir;

// Runs the mkvrd binary on small files made in a temporary folder and compares its exit status,
// its two output streams and the files it writes with exact expectations. Most tests go through
// one helper that quotes the arguments, runs the command and returns this struct; the FIFO and
// device cases build their own command to add a time limit. Packed files are checked digit by
// digit, by unpacking them again, and by a checksum worked out here from the image. For refusals,
// vulm itself is run on the same content and its message serves as the expected text.
struct ToolResult {
  int status;
  std::string out;
  std::string err;
};

// Wraps a word in single quotes so that the shell passes it on unchanged; an empty word becomes ''
// and still counts as an argument. A single quote inside has to close the quoting, add an escaped
// quote and open it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The streams are caught in .out and .err in the test's own folder, next to its data files, and
// each call overwrites them. The result holds their text, so an earlier ToolResult stays valid
// after a later call. A status of -1 means the command did not exit normally.
ToolResult mkvrd(const TempDir& dir, const std::vector<std::string>& args) {
  std::string command = quoted(std::string(VULM_BINARY_DIR) + "/mkvrd");
  for (const std::string& a : args) command += " " + quoted(a);
  command += " >" + quoted(dir.str() + "/.out") + " 2>" + quoted(dir.str() + "/.err");
  int raw = std::system(command.c_str());
  int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return {status, dir.read(".out"), dir.read(".err")};
}

// Building the string from a range keeps zero bytes, where a C string would end at the first one.
std::string bytes_text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The standard fixes the sequence of mt19937, so a seed gives the same image on every machine and
// a failure can be repeated.
std::vector<uint8_t> random_image(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> image(size);
  for (uint8_t& b : image) b = static_cast<uint8_t>(random());
  return image;
}

// The drive's image sum: big-endian words of every page's payload. With
// even pages from offset 0 that is the word sum of the image itself.
unsigned image_word_sum(const std::vector<uint8_t>& image) {
  unsigned sum = 0;
  // Bytes at even offsets are the high halves: 01 02 03 gives 0x0100 + 0x02 + 0x0300 = 0x0402. A
  // wrap of the unsigned sum does no harm, because only the low 16 bits are kept.
  for (size_t i = 0; i < image.size(); ++i) sum += i % 2 == 0 ? image[i] * 256u : image[i];
  return sum & 0xFFFF;
}

// The expected text fixes the order of the lines: header (kind 01), checksum line (02), final line
// (03), then the pages (00). The length word counts the whole line in bytes, its own two and the
// closing slot included. The full page has 4 + 4 + 2 + 4 + 2 = 16 bytes, so 0010, and the short
// one has two data bytes fewer, so 000E.
TEST(MkvrdPack, WritesTheLayoutOfTheSimulatedDrive) {
  // Six bytes in pages of four: a full page at 0 and a short one at 4.
  // clang-format off
  const std::string expected =
      "5652" "01" "00" "1234" "0231" "000C" "0000" "\n"
      "5652" "02" "00" "00000000" "0018" "000000000000000000000000" "0000" "\n"
      "5652" "03" "00" "00000000" "000C" "0000" "\n"
      "5652" "00" "00" "00000000" "0010" "01020304" "0000" "\n"
      "5652" "00" "00" "00000004" "000E" "05FA" "0000" "\n";
  // clang-format on
  TempDir dir;
  dir.write("image.bin", std::string("\x01\x02\x03\x04\x05\xFA", 6));
  ToolResult r = mkvrd(dir, {"pack", dir.str() + "/image.bin", "-o", dir.str() + "/v231.vrd",
                             "--version", "2.31", "--flash-id", "0x1234", "--page", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("v231.vrd"), expected);

  // The same image again with two differences: the 0X prefix in capitals, which must give the same
  // flash ID, and --crlf, which may change nothing but the line ends.
  r = mkvrd(dir, {"pack", dir.str() + "/image.bin", "-o", dir.str() + "/crlf.vrd", "--version",
                  "2.31", "--flash-id", "0X1234", "--page", "4", "--crlf"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string crlf;
  for (char c : expected) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(dir.read("crlf.vrd"), crlf);
}

TEST(MkvrdPack, PagesAre128BytesByDefault) {
  TempDir dir;
  dir.write("image.bin", bytes_text(random_image(300, 1)));
  ToolResult r = mkvrd(dir, {"pack", dir.str() + "/image.bin", "-o", dir.str() + "/v.vrd",
                             "--version", "1.06", "--flash-id", "0x5441"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = testing_support::trace_lines(dir.read("v.vrd"));
  ASSERT_EQ(lines.size(), 3u + 3u);  // 128 + 128 + 44
  // The flash ID 5441 and the version 0106 sit where a page line has its offset; 000C is the
  // length of the header, 12 bytes.
  EXPECT_EQ(lines[0], "5652010054410106000C0000");
  // The first 20 digits of a page line are tag, kind, a zero byte, the offset in 8 digits and the
  // length word. The offsets of the three pages are therefore 0, 0x80 = 128 and 0x100 = 256.
  EXPECT_EQ(lines[3].substr(0, 20), "5652000000000000008C");  // 10 + 128 + 2 = 140
  EXPECT_EQ(lines[4].substr(0, 20), "5652000000000080008C");
  EXPECT_EQ(lines[5].substr(0, 20), "56520000000001000038");  // 10 + 44 + 2 = 56
}

TEST(MkvrdPack, UnpackGivesTheImageBackByteForByte) {
  // The sizes cover whole pages only (65536 = 512 * 128), a short last page (1000 = 7 * 128 +
  // 104), the smallest page size (65 pages of 2) and the largest one with two bytes left over.
  const struct {
    size_t size;
    const char* page;
  } cases[] = {{65536, "128"}, {1000, "128"}, {130, "2"}, {136 * 3 + 2, "136"}};
  // (An empty image has no page: pack refuses it, see UsageAndFileErrors.)
  for (const auto& c : cases) {
    // A new folder for each case, so a back.bin from the case before cannot pass for this one's
    // result.
    TempDir dir;
    std::vector<uint8_t> image = random_image(c.size, static_cast<unsigned>(c.size));
    dir.write("image.bin", bytes_text(image));
    ToolResult r = mkvrd(dir, {"pack", dir.str() + "/image.bin", "-o", dir.str() + "/v.vrd",
                               "--version", "1.06", "--flash-id", "0x5441", "--page", c.page});
    ASSERT_EQ(r.status, 0) << r.err;
    r = mkvrd(dir, {"unpack", dir.str() + "/v.vrd", "-o", dir.str() + "/back.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("back.bin"), bytes_text(image)) << c.size << " bytes, page " << c.page;
  }
}

// Three bytes become four: 112233 gets FF, the value of erased flash, and the length word is 10 +
// 4 + 2 = 16 (0010). Packing still succeeds, and the added byte is announced on standard error.
TEST(MkvrdPack, AnOddImageGetsOneErasedByteSoEveryFrameIsEven) {
  TempDir dir;
  dir.write("image.bin", std::string("\x11\x22\x33", 3));
  ToolResult r = mkvrd(dir, {"pack", dir.str() + "/image.bin", "-o", dir.str() + "/v.vrd",
                             "--version", "1.06", "--flash-id", "0x5441"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("odd length"), std::string::npos) << r.err;
  std::vector<std::string> lines = testing_support::trace_lines(dir.read("v.vrd"));
  // clang-format off
  EXPECT_EQ(lines.back(), "5652" "00" "00" "00000000" "0010" "112233FF" "0000");
  // clang-format on
}

TEST(MkvrdUnpack, GapsBetweenPagesAreErasedFlash) {
  TempDir dir;
  // clang-format off
  dir.write("v.vrd", firmware_files::join({
      firmware_files::kHeader, firmware_files::kChecksumLine, firmware_files::kFinal,
      "5652" "00" "00" "00000002" "000E" "ABCD" "0000",
      "5652" "00" "00" "00000006" "000E" "1234" "0000"}));
  // clang-format on
  ToolResult r = mkvrd(dir, {"unpack", dir.str() + "/v.vrd", "-o", dir.str() + "/image.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The image begins at offset 0 and not at the first page. The pages at 2 and 6 hold two bytes
  // each, so bytes 0 to 1 and 4 to 5 are filled with FF, and the image ends with the last page at
  // 8. The length is given explicitly and covers all eight bytes.
  EXPECT_EQ(dir.read("image.bin"), std::string("\xFF\xFF\xAB\xCD\xFF\xFF\x12\x34", 8));
}

// A single page of two bytes at 0xF0000000 keeps to the layout, so check takes the file. Unpacking
// would have to fill everything below that offset, 3.75 GiB, so the limit applies to unpack alone,
// and it must leave no image behind.
TEST(MkvrdUnpack, RefusesAnImageLargerThan64MiB) {
  TempDir dir;
  // clang-format off
  dir.write("v.vrd", firmware_files::join({
      firmware_files::kHeader, firmware_files::kChecksumLine, firmware_files::kFinal,
      "5652" "00" "00" "F0000000" "000E" "ABCD" "0000"}));
  // clang-format on
  ToolResult r = mkvrd(dir, {"check", dir.str() + "/v.vrd"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = mkvrd(dir, {"unpack", dir.str() + "/v.vrd", "-o", dir.str() + "/image.bin"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("at most 64 MiB"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "image.bin"));
}

TEST(MkvrdCheck, PrintsWhatThePackedFileHolds) {
  TempDir dir;
  std::vector<uint8_t> image = random_image(1000, 5);
  dir.write("image.bin", bytes_text(image));
  // Packing with --crlf makes this also a test that check reads lines ending in CR LF.
  ASSERT_EQ(mkvrd(dir, {"pack", dir.str() + "/image.bin", "-o", dir.str() + "/v107.vrd",
                        "--version", "1.07", "--flash-id", "0xBEEF", "--crlf"})
                .status,
            0);
  // 1000 bytes in pages of 128 make 8 pages, and with the three leading lines the file has 11
  // lines. The image size is the end of the last page, which equals the byte count here because
  // the pages leave no gap.
  ToolResult r = mkvrd(dir, {"check", dir.str() + "/v107.vrd"});
  ASSERT_EQ(r.status, 0) << r.err;
  char checksum[8];
  // The expected checksum comes from the image and not from the packed file, so an error that pack
  // and check had in common would still show.
  std::snprintf(checksum, sizeof checksum, "%04X", image_word_sum(image));
  EXPECT_EQ(r.out, dir.str() +
                       "/v107.vrd: valid firmware file\n"
                       "lines: 11\n"
                       "pages: 8 (1000 bytes, image size 1000)\n"
                       "flash ID: 0xBEEF\n"
                       "version: 1.07\n"
                       "image checksum: 0x" +
                       std::string(checksum) + "\n");
}

TEST(MkvrdCheck, TheExampleFirmwareIsValid) {
  TempDir dir;
  ToolResult r = mkvrd(dir, {"check", std::string(VULM_SOURCE_DIR) + "/examples/v106.vrd"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 65536 bytes are 512 pages of 128, plus three leading lines. The text is searched for within
  // the output, which leaves the path before it and the checksum after it open.
  EXPECT_NE(r.out.find("lines: 515\npages: 512 (65536 bytes, image size 65536)\n"
                       "flash ID: 0x5441\nversion: 1.06\n"),
            std::string::npos)
      << r.out;
}

TEST(MkvrdCheck, RefusesWhatVulmRefusesInVulmsWords) {
  using namespace firmware_files;
  // The three lines that must come before any page. A case that starts with them goes wrong in the
  // page part, the others already fail in the leading lines.
  const std::string three = join({kHeader, kChecksumLine, kFinal});
  const std::string cases[] = {
      "",
      join({kHeader, kChecksumLine}),
      three + join({"5652000000000000000Cdeadbeef0000"}),
      three + join({kPage0, "5652000000000000000C DEADBEEF0000"}),
      join({kHeader, kChecksumLine, kFinal + "0"}),
      three + join({std::string(22, '0')}),
      join({kHeader, kChecksumLine.substr(0, 40), kFinal}),
      three + join({std::string(300, '0')}),
      three,                                     // no page line
      three + join({kPage0}) + "\x1A" + kPage1,  // text after 0x1A
      three + join({"5652000000000000000E"
                    "DEADBEEF0000"}),                 // length word 14, 16 bytes
      three + join({kPage0.substr(0, 28) + "0001"}),  // a slot the drive would refuse for ever
  };
  for (const std::string& content : cases) {
    TempDir dir;
    dir.write("v106.vrd", content);
    ToolResult tool = mkvrd(dir, {"check", dir.str() + "/v106.vrd"});
    // The same file is given to vulm by its word v106, in the folder where it was just written. No
    // keys are set, because a refusal ends the program without asking anything.
    testing_support::Scenario s;
    s.words = {"v106"};
    s.dir = dir.str();
    auto program = testing_support::run(s);
    const std::string& said = program.machine->stdout_text;
    // This has to hold before substr(23) below: on a text shorter than that, substr would throw.
    // Calling rfind with position 0 tests the start of the text only.
    ASSERT_EQ(said.rfind("\nInvalid firmware file v106.vrd, ", 0), 0u) << said;
    EXPECT_EQ(tool.status, 2) << said;
    // The first 23 characters are the newline and "Invalid firmware file ". What follows is the
    // bare file name with line and reason, so putting the folder in front gives the path mkvrd was
    // called with. The program's text has no newline at its end, the tool's has one.
    EXPECT_EQ(tool.err, "Invalid firmware file " + dir.str() + "/" + said.substr(23) + "\n");
  }
}

// mkvrd check and vulm over every seed of the firmware file fuzzer: a file
// vulm refuses, mkvrd refuses in vulm's words; a file vulm takes, mkvrd
// takes too unless it breaks the layout of the simulated drive's files
// (which vulm leaves to the drive: tag, kinds, version, page order). A slot
// that is not 0000 is no such case: the program adds it into the frame
// checksum, so the drive refuses that frame every time, and both refuse it.
TEST(MkvrdCheck, GivesVulmsVerdictOnEveryFileOfTheFuzzCorpus) {
  // Parts of mkvrd's messages for rules that vulm does not check. A refusal by mkvrd alone must
  // contain one of them; any other reason means that the two disagree about the text rules.
  const char* const layout_reasons[] = {"tag is not VR",      "line kind",
                                        "must have",          "three BCD digits",
                                        "does not lie after", "page runs past 4 GiB"};
  // Each file adds to exactly one of the three counts, which are held to minimums after the loop.
  int refused_by_both = 0, taken_by_both = 0, layout_only = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(VULM_SOURCE_DIR) +
                                                               "/fuzz/corpus/firmware")) {
    const std::string name = entry.path().filename().string();
    TempDir dir;
    dir.write("v106.vrd", testing_support::read_file(entry.path()));
    testing_support::Scenario s;
    s.words = {"v106"};
    s.dir = dir.str();
    s.keys = "Esc";  // an accepted file goes on to the drive question
    auto program = testing_support::run(s);
    const std::string& said = program.machine->stdout_text;
    const std::string refusal = "\nInvalid firmware file v106.vrd, ";
    bool vulm_refuses = said.rfind(refusal, 0) == 0;
    // Esc ends an accepted file with 0 and a refusal gives 2, so the status must agree with the
    // message. A crash or a different error fails here instead of being taken for acceptance.
    EXPECT_EQ(program.outcome.status, vulm_refuses ? 2 : 0) << name << ": " << said;

    ToolResult tool = mkvrd(dir, {"check", dir.str() + "/v106.vrd"});
    // The case where vulm refuses and mkvrd accepts has no branch of its own: it comes here and
    // fails on the status.
    if (vulm_refuses) {
      ++refused_by_both;
      EXPECT_EQ(tool.status, 2) << name;
      EXPECT_EQ(tool.err, "Invalid firmware file " + dir.str() + "/" + said.substr(23) + "\n")
          << name;
    } else if (tool.status == 0) {
      ++taken_by_both;
    } else {
      ++layout_only;
      bool layout = false;
      for (const char* reason : layout_reasons)
        layout = layout || tool.err.find(reason) != std::string::npos;
      EXPECT_TRUE(layout) << name << ": vulm takes it, mkvrd says " << tool.err;
    }
  }
  // The corpus has files of every kind.
  EXPECT_GE(refused_by_both, 8);
  EXPECT_GE(taken_by_both, 2);
  EXPECT_GE(layout_only, 2);
}

TEST(MkvrdCheck, RefusesWhatBreaksTheLayout) {
  using namespace firmware_files;
  // Each row departs from a valid file in one place, and line is where mkvrd has to report it,
  // counted from 1. In the overlap row the first page covers bytes 0 to 3 and the next begins at
  // 2. The version 1106 has only decimal digits but four of them, where the high digit must be 0.
  const struct {
    const char* name;
    std::vector<std::string> lines;
    int line;
    const char* reason;
  } cases[] = {
      {"tag", {kHeader, kChecksumLine, kFinal, "5653" + kPage0.substr(4)}, 4, "tag is not VR"},
      {"header kind",
       {kFinal, kChecksumLine, kFinal, kPage0},
       1,
       "line kind 3, expected the header"},
      {"page kind",
       {kHeader, kChecksumLine, kFinal, "565201" + kPage0.substr(6)},
       4,
       "line kind 1, expected a page line"},
      {"length word",
       {kHeader, kChecksumLine, kFinal,
        "5652000000000000000E"
        "DEADBEEF0000"},
       4,
       "length word 14, but the line has 16 bytes"},
      {"checksum line length",
       {kHeader, "5652020000000000001A" + std::string(28, '0') + "0000", kFinal, kPage0},
       2,
       "must have 24 bytes, not 26"},
      {"slot", {kHeader, kChecksumLine, kFinal, kPage0.substr(0, 28) + "0001"}, 4, "checksum slot"},
      {"version",
       {"5652010054410A06000C0000", kChecksumLine, kFinal, kPage0},
       1,
       "three BCD digits"},
      {"version high digit",
       {"5652010054411106000C0000", kChecksumLine, kFinal, kPage0},
       1,
       "three BCD digits"},
      {"offsets", {kHeader, kChecksumLine, kFinal, kPage1, kPage0}, 5, "does not lie after"},
      {"overlap",
       {kHeader, kChecksumLine, kFinal, kPage0,
        "56520000000000020010"
        "01020304"
        "0000"},
       5,
       "does not lie after"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string content;
    for (const std::string& l : c.lines) content += l + "\n";
    dir.write("v.vrd", content);
    ToolResult r = mkvrd(dir, {"check", dir.str() + "/v.vrd"});
    EXPECT_EQ(r.status, 2) << c.name;
    std::string prefix =
        "Invalid firmware file " + dir.str() + "/v.vrd, line " + std::to_string(c.line) + ": ";
    // The path and the line number must match exactly at the start of the message; the reason may
    // stand anywhere after them.
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
    // unpack refuses the same file the same way.
    EXPECT_EQ(mkvrd(dir, {"unpack", dir.str() + "/v.vrd", "-o", dir.str() + "/i.bin"}).err, r.err)
        << c.name;
  }
}

// pack gives the verdict check gives: what check would refuse it does not
// write, and says why in check's words (here the first round's case: 700,000
// bytes in pages of 2 make a file past the page count's 16 bits).
TEST(MkvrdPack, RefusesToWriteAFileCheckWouldRefuse) {
  TempDir dir;
  dir.write("image.bin", bytes_text(random_image(700000, 7)));
  ToolResult r = mkvrd(dir, {"pack", dir.str() + "/image.bin", "-o", dir.str() + "/v.vrd",
                             "--version", "1.06", "--flash-id", "0x5441", "--page", "2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Invalid firmware file " + dir.str() + "/v.vrd, line 316381: too many pages\n");
  // A refused pack must leave no output, not even the lines that were still within the limit.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "v.vrd"));
}

// The largest image vulm can send, as docs/formats.md gives it: 30,892 page
// lines of 136 bytes (297 characters each), 4,201,312 bytes, in a file of
// 9,175,023 bytes; one byte more needs a page line past the limit.
TEST(MkvrdPack, TheLargestFileIsTheOneTheReadmeGives) {
  TempDir dir;
  const size_t largest = 30892 * 136;
  dir.write("image.bin", bytes_text(random_image(largest + 1, 8)));
  // The image was made one byte too long, and this cuts it to exactly 30,892 full pages.
  std::filesystem::resize_file(dir.path() / "image.bin", largest);
  const std::vector<std::string> pack = {"pack",       dir.str() + "/image.bin",
                                         "-o",         dir.str() + "/v.vrd",
                                         "--version",  "1.06",
                                         "--flash-id", "0x5441",
                                         "--page",     "136"};
  ToolResult r = mkvrd(dir, pack);
  ASSERT_EQ(r.status, 0) << r.err;
  // A full page line has 136 + 12 = 148 bytes, so 296 digits and a newline. 30,892 * 297 =
  // 9,174,924, and the 99 characters of the leading lines make 9,175,023.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "v.vrd"), 9175023u);
  r = mkvrd(dir, {"check", dir.str() + "/v.vrd"});
  EXPECT_NE(r.out.find("lines: 30895\npages: 30892 (4201312 bytes, image size 4201312)\n"),
            std::string::npos)
      << r.out;
  std::filesystem::remove(dir.path() / "v.vrd");
  std::filesystem::resize_file(dir.path() / "image.bin", largest + 2);
  r = mkvrd(dir, pack);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Invalid firmware file " + dir.str() + "/v.vrd, line 30896: too many pages\n");
  // The document has to give the same figures, so a change of the limit fails here until the text
  // is changed too.
  std::string readme =
      testing_support::read_file(std::string(VULM_SOURCE_DIR) + "/docs/formats.md");
  for (char& c : readme)
    if (c == '\n') c = ' ';  // a figure may wrap
  EXPECT_NE(readme.find("30,892 page lines of 297 characters"), std::string::npos);
  EXPECT_NE(readme.find("4,201,312 bytes"), std::string::npos);
}

// Inputs are regular files of a bounded size, opened without blocking; an
// output is never an input, nor a FIFO that no one reads. Each case runs
// under a hard time limit, so one that blocked fails instead of hanging.
TEST(Mkvrd, InputsAreRegularFilesAndOutputsNeverTheirInputs) {
  TempDir dir;
  // Nothing ever opens the other end of this FIFO. A plain blocking open would wait for ever, both
  // for reading and for writing.
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  dir.write("small.bin", "\x01\x02");
  dir.write("big.bin", "");
  // The file is one byte over the 4,587,520 in the expected message. That is half of 9,175,040,
  // since a byte of the image takes two digits in the firmware file.
  std::filesystem::resize_file(dir.path() / "big.bin", 9175040 / 2 + 1);
  // A valid v.vrd is needed for the last two cases, which must get past reading it and fail on
  // their output alone.
  ASSERT_EQ(mkvrd(dir, {"pack", dir.str() + "/small.bin", "-o", dir.str() + "/v.vrd", "--version",
                        "1.06", "--flash-id", "0x5441"})
                .status,
            0);
  const std::string v = dir.str() + "/v.vrd", fifo = dir.str() + "/fifo";
  const std::string pack_args = " --version 1.06 --flash-id 0x5441";
  // These arguments are one string that the shell splits, without the quoting of the mkvrd helper,
  // so the paths in them must not contain spaces.
  const struct {
    std::string args;
    std::string says;
  } cases[] = {
      {"check " + fifo, "mkvrd: cannot open " + fifo + ": not a regular file (a FIFO)\n"},
      {"unpack " + fifo + " -o " + dir.str() + "/i.bin",
       "mkvrd: cannot open " + fifo + ": not a regular file (a FIFO)\n"},
      {"pack " + fifo + " -o " + dir.str() + "/w.vrd" + pack_args,
       "mkvrd: cannot read " + fifo + ": not a regular file (a FIFO)\n"},
      {"pack /dev/zero -o " + dir.str() + "/w.vrd" + pack_args,
       "mkvrd: cannot read /dev/zero: not a regular file (a device)\n"},
      {"pack " + dir.str() + "/big.bin -o " + dir.str() + "/w.vrd" + pack_args,
       "mkvrd: " + dir.str() +
           "/big.bin is larger than 4587520 bytes: no firmware file vulm takes holds that much\n"},
      {"pack " + dir.str() + "/small.bin -o " + dir.str() + "/small.bin" + pack_args,
       "mkvrd: cannot write " + dir.str() + "/small.bin: it is the image " + dir.str() +
           "/small.bin\n"},
      {"unpack " + v + " -o " + v,
       "mkvrd: cannot write " + v + ": it is the firmware file " + v + "\n"},
      {"unpack " + v + " -o " + fifo,
       "mkvrd: cannot write " + fifo + ": a FIFO that no one reads (start its reader first)\n"},
  };
  // Kept to show at the end that unpacking v.vrd onto itself left it byte for byte as it was.
  const std::string before = dir.read("v.vrd");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    int raw = std::system(("timeout -s KILL 20 " + std::string(VULM_BINARY_DIR) + "/mkvrd " +
                           c.args + " >/dev/null 2>" + dir.str() + "/.err")
                              .c_str());
    // A run that hits the 20 seconds is killed and cannot give status 2, so blocking fails here
    // like any wrong status.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2) << raw;
    EXPECT_EQ(dir.read(".err"), c.says);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "w.vrd"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "i.bin"));
  }
  // small.bin was named as its own output. The refusal has to come before the output is opened for
  // writing, or the image would already be cut to nothing.
  EXPECT_EQ(dir.read("small.bin"), "\x01\x02");
  EXPECT_EQ(dir.read("v.vrd"), before);
}

TEST(Mkvrd, UsageAndFileErrors) {
  TempDir dir;
  // Two bytes are a valid image of even length, so in the usage rows the arguments alone are at
  // fault.
  dir.write("image.bin", "ab");
  dir.write("empty.bin", "");
  const std::string image = dir.str() + "/image.bin", out = dir.str() + "/v.vrd";
  const std::string v = "--version", v106 = "1.06", id = "--flash-id", id5441 = "0x5441";
  // Status 1 is for a command line that is wrong in itself, status 2 for files that cannot be
  // read, written or packed. says needs only to occur in the message; rows that end in a newline
  // pin down its wording further. The page sizes fail for different reasons: 3 is odd, 138 is even
  // but over 136, and 0x10 would be a good 16 if hex were read.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{}, 1, "subcommand"},
      {{"pack", image, v, v106, id, id5441}, 1, "--output"},
      {{"pack", image, "-o", out, id, id5441}, 1, "--version"},
      {{"pack", image, "-o", out, v, v106}, 1, "--flash-id"},
      {{"pack", image, "-o", out, v, "106", id, id5441}, 1, "--version 106"},
      {{"pack", image, "-o", out, v, "1.6", id, id5441}, 1, "--version 1.6"},
      {{"pack", image, "-o", out, v, v106, id, "0x10000"}, 1, "--flash-id 0x10000"},
      {{"pack", image, "-o", out, v, v106, id, "ID"}, 1, "--flash-id ID"},
      {{"pack", image, "-o", out, v, v106, id, id5441, "--page", "3"}, 1, "--page 3"},
      {{"pack", image, "-o", out, v, v106, id, id5441, "--page", "138"}, 1, "--page 138"},
      // Values as typed, never wrapped or read in another base.
      {{"pack", image, "-o", out, v, v106, id, id5441, "--page", "-2"},
       1,
       "mkvrd: --page -2: an even number from 2 to 136\n"},
      {{"pack", image, "-o", out, v, v106, id, id5441, "--page", "0x10"}, 1, "--page 0x10: "},
      {{"pack", image, "-o", out, v, v106, id, "-1"},
       1,
       "mkvrd: --flash-id -1: hex with 0x, from 0x0 to 0xFFFF (0x5441)\n"},
      {{"pack", image, "-o", out, v, v106, id, "5441"}, 1, "--flash-id 5441: hex with 0x"},
      {{"pack", image, "-o", out, v, v106, id, "0x"}, 1, "--flash-id 0x: hex with 0x"},
      {{"pack", image, "-o", out, v, v106, id, "0x-1"}, 1, "--flash-id 0x-1: hex with 0x"},
      {{"pack", image, "-o", out, v, v106, id, "0x12345"}, 1, "--flash-id 0x12345: hex with 0x"},
      {{"pack", dir.str() + "/empty.bin", "-o", out, v, v106, id, id5441},
       2,
       "mkvrd: " + dir.str() + "/empty.bin is empty: a firmware file needs at least one page\n"},
      {{"pack", dir.str(), "-o", out, v, v106, id, id5441},
       2,
       "mkvrd: cannot read " + dir.str() + ": Is a directory\n"},
      {{"pack", dir.str() + "/none.bin", "-o", out, v, v106, id, id5441}, 2, "none.bin"},
      {{"pack", image, "-o", dir.str() + "/no/such/dir/v.vrd", v, v106, id, id5441},
       2,
       "no/such/dir/v.vrd"},
      {{"check", dir.str() + "/none.vrd"}, 2, "cannot open"},
      {{"unpack", dir.str() + "/none.vrd", "-o", out}, 2, "none.vrd"},
  };
  for (const auto& c : cases) {
    ToolResult r = mkvrd(dir, c.args);
    // The arguments in one line, for the failure messages only; the command itself gets them as
    // separate words.
    std::string words;
    for (const std::string& a : c.args) words += a + " ";
    EXPECT_EQ(r.status, c.status) << words << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << words << r.err;
    if (c.status != 0) {
      // The output path is shared by all rows, so a file left by one would make the later ones
      // fail as well; the first failure names the row that wrote it.
      EXPECT_FALSE(std::filesystem::exists(out)) << words;
    }
  }
  ToolResult help = mkvrd(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("mkvrd pack image.bin -o v106.vrd"), std::string::npos);
}

}  // namespace

namespace {

// mkvrd reads firmware files with the program's own text rules on the plain
// stdio target: neither the machine nor the terminal nor pictures come with it.
TEST(Mkvrd, LinksNoTerminalOrPictureLibrary) {
  TempDir dir;
  std::string binary = quoted(std::string(VULM_BINARY_DIR) + "/mkvrd");
  // ldd fails on a file it cannot treat as a dynamic program, and then there is no list to judge,
  // so the test is skipped and not failed.
  if (std::system(("ldd " + binary + " >" + quoted(dir.str() + "/ldd") + " 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "ldd cannot read the binary here";
  }
  std::string libraries = dir.read("ldd");
  // Finding the C library proves that ldd really printed the list. Without this, an empty output
  // would satisfy all the checks for absent names.
  ASSERT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
  // The dot in "libz." keeps other libraries whose names begin with libz, such as libzstd, from
  // matching.
  for (const char* unwanted : {"ncurses", "tinfo", "libpng", "libz."})
    EXPECT_EQ(libraries.find(unwanted), std::string::npos) << unwanted << " in\n" << libraries;
  // Nor any of the virtual PC's code: of vpc only the one file helper
  // (common/regular_file), which opens its inputs as it opens the program's.
  if (std::system(("nm -C " + binary + " >" + quoted(dir.str() + "/nm") + " 2>&1").c_str()) == 0) {
    // These are beginnings of names: vpc::RegularFile also covers its members, and vpc::file_kind_
    // every function that starts so.
    const std::string helper[] = {"vpc::RegularFile", "vpc::FileDescriptor", "vpc::FileKind",
                                  "vpc::FinalLink", "vpc::file_kind_"};
    std::string nm = dir.read("nm");
    size_t others = 0;
    // Goes through every place where vpc:: occurs in the symbol list, not just one for each line,
    // so a foreign type in the parameters of an allowed function is found too.
    for (size_t at = nm.find("vpc::"); at != std::string::npos; at = nm.find("vpc::", at + 1)) {
      bool ours = false;
      for (const std::string& name : helper) ours = ours || nm.compare(at, name.size(), name) == 0;
      if (!ours) {
        ++others;
        // Reports the name from the match to the end of its line and goes on, so one run shows all
        // the symbols that do not belong.
        ADD_FAILURE() << nm.substr(at, nm.find('\n', at) - at);
      }
    }
    EXPECT_EQ(others, 0u);
  }
}

}  // namespace
