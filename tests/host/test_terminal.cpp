// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal's keys as PC key codes (from ncurses and from raw terminal
// bytes), and the last screen as terminal text.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "host/terminal/keys.h"
#include "host/terminal/text.h"
#include "tests/support/test_support.h"
#include "vpc/board/pc_keys.h"
#include "vpc/machine.h"

#define NCURSES_NOMACROS
#include <curses.h>

namespace {

using host::PcKeys;

// The codes a DOS program's getch reads, one after the other.
using GetchCodes = std::vector<uint8_t>;

// The key words that make getch read these codes: 0 and a scan code is an
// extended key, any other code a typed character.
PcKeys words_of(const GetchCodes& codes) {
  PcKeys words;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == 0 && i + 1 < codes.size())
      words.push_back(vpc::extended_key(codes[++i]));
    else
      words.push_back(vpc::character_key(codes[i]));
  }
  return words;
}

struct CursesCase {
  bool function_key;
  uint32_t key;
  GetchCodes codes;
};

TEST(TerminalKeys, CursesKeysAsThePcKeyboardGivesThem) {
  const CursesCase cases[] = {
      {true, KEY_UP, {0, 0x48}},
      {true, KEY_DOWN, {0, 0x50}},
      {true, KEY_LEFT, {0, 0x4B}},
      {true, KEY_RIGHT, {0, 0x4D}},
      {true, KEY_HOME, {0, 0x47}},
      {true, KEY_END, {0, 0x4F}},
      {true, KEY_PPAGE, {0, 0x49}},
      {true, KEY_NPAGE, {0, 0x51}},
      {true, KEY_IC, {0, 0x52}},
      {true, KEY_DC, {0, 0x53}},
      {true, static_cast<uint32_t>(KEY_F(1)), {0, 0x3B}},
      {true, static_cast<uint32_t>(KEY_F(10)), {0, 0x44}},
      {true, static_cast<uint32_t>(KEY_F(11)), {0, 0x85}},
      {true, static_cast<uint32_t>(KEY_F(12)), {0, 0x86}},
      {true, static_cast<uint32_t>(KEY_F(13)), {}},  // the PC has no F13
      {true, KEY_ENTER, {13}},
      {true, KEY_BACKSPACE, {8}},
      {true, KEY_RESIZE, {}},
      {false, '\n', {13}},
      {false, '\r', {13}},
      {false, 0x7F, {8}},
      {false, 8, {8}},
      {false, 27, {27}},
      {false, 'y', {'y'}},
      {false, '7', {'7'}},
      {false, 9, {9}},
      {false, U'\u00E9', {0x82}},  // é has a CP437 code
      {false, U'\u00A0', {0xFF}},
      {false, U'\u2603', {}},  // a snowman has none
  };
  for (const CursesCase& c : cases)
    EXPECT_EQ(host::pc_keys_from_curses(c.function_key, c.key), words_of(c.codes))
        << (c.function_key ? "function key " : "character ") << c.key;
}

struct BytesCase {
  std::string bytes;
  GetchCodes codes;
};

TEST(TerminalKeys, RawTerminalBytesAsPcKeys) {
  const BytesCase cases[] = {
      {"\x1b[A", {0, 0x48}},
      {"\x1b[B", {0, 0x50}},
      {"\x1b[C", {0, 0x4D}},
      {"\x1b[D", {0, 0x4B}},
      {"\x1bOA", {0, 0x48}},  // application cursor mode
      {"\x1b[H", {0, 0x47}},
      {"\x1b[F", {0, 0x4F}},
      {"\x1b[1~", {0, 0x47}},
      {"\x1b[4~", {0, 0x4F}},
      {"\x1b[2~", {0, 0x52}},
      {"\x1b[3~", {0, 0x53}},
      {"\x1b[5~", {0, 0x49}},
      {"\x1b[6~", {0, 0x51}},
      {"\x1bOP", {0, 0x3B}},
      {"\x1bOS", {0, 0x3E}},
      {"\x1b[15~", {0, 0x3F}},
      {"\x1b[21~", {0, 0x44}},
      {"\x1b[23~", {0, 0x85}},
      {"\x1b[24~", {0, 0x86}},
      {"\x1b[[A", {0, 0x3B}},    // the Linux console's F1
      {"\x1b[1;5A", {0, 0x48}},  // with Ctrl: still the arrow
      {"\x1b[200~", {}},         // nothing the PC knows
      {"\r", {13}},
      {"\n", {13}},
      {"\x7f", {8}},
      {"ab2", {'a', 'b', '2'}},
      {"\xc3\xa9", {0x82}},      // é in UTF-8
      {"\xe2\x96\x88", {0xDB}},  // the full block
      {"\x1b[Ax", {0, 0x48, 'x'}},
      {"\x1bx", {27, 'x'}},  // Esc, then a key
  };
  for (const BytesCase& c : cases) {
    host::TerminalByteDecoder d;
    PcKeys got = d.feed(c.bytes);
    PcKeys rest = d.timeout();
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, words_of(c.codes)) << testing::PrintToString(c.bytes);
  }
}

TEST(TerminalKeys, EscAloneIsKnownOnlyWhenNothingFollows) {
  host::TerminalByteDecoder d;
  EXPECT_EQ(d.feed("\x1b"), PcKeys{});
  EXPECT_TRUE(d.pending());
  EXPECT_EQ(d.timeout(), PcKeys{0x011B});
  EXPECT_FALSE(d.pending());

  // A sequence split between two reads is still one key.
  EXPECT_EQ(d.feed("\x1b["), PcKeys{});
  EXPECT_EQ(d.feed("6~"), PcKeys{0x5100});
  // So is a UTF-8 character.
  EXPECT_EQ(d.feed("\xc3"), PcKeys{});
  EXPECT_EQ(d.feed("\xa9"), PcKeys{0x0082});
  // An unfinished sequence that never completes is dropped, not taken as keys.
  EXPECT_EQ(d.feed("\x1b[1"), PcKeys{});
  EXPECT_EQ(d.timeout(), PcKeys{});
  EXPECT_EQ(d.feed("z"), PcKeys{0x2C7A});
}

TEST(TerminalText, LastScreenAsPlainAndColouredText) {
  vpc::Machine m(vpc::MachineConfig{});
  auto put = [&](int column0, int row0, uint8_t ch, uint8_t attr) {
    uint16_t offset = static_cast<uint16_t>((row0 * 80 + column0) * 2);
    m.memory.write8(0xB800, offset, ch);
    m.memory.write8(0xB800, static_cast<uint16_t>(offset + 1), attr);
  };
  put(0, 0, 0xC9, 0x1E);  // ╔ yellow on blue
  put(1, 0, 'A', 0x1E);
  put(2, 0, 0xDB, 0x9C);  // █ blinking light red on blue
  put(0, 1, 0x00, 0x70);  // code 0 shows as a space; black on light grey

  std::string plain = host::screen_as_text(m, false);
  std::string row1 = "\u2554A\u2588" + std::string(77, ' ') + "\n";
  std::string row2 = std::string(80, ' ') + "\n";
  EXPECT_EQ(plain.substr(0, row1.size() + row2.size()), row1 + row2);
  size_t lines = 0;
  for (char c : plain) lines += c == '\n';
  EXPECT_EQ(lines, 25u);

  std::string coloured = host::screen_as_text(m, true);
  std::string want1 =
      "\x1b[0;93;44m\u2554A\x1b[0;91;44;5m\u2588\x1b[0;37;40m" + std::string(77, ' ') + "\x1b[0m\n";
  std::string want2 = "\x1b[0;30;47m \x1b[0;37;40m" + std::string(79, ' ') + "\x1b[0m\n";
  EXPECT_EQ(coloured.substr(0, want1.size() + want2.size()), want1 + want2);
}

struct PipedRun {
  std::string output;
  int status;
};

// vulm with its standard input and output piped, as in a script.
PipedRun run_piped(const std::string& dir, const std::string& input, const std::string& words) {
  std::string cmd = "cd '" + dir + "' && printf '" + input + "' | VULM_MACHINE= VULM_STATE='" +
                    dir + "/state' '" + VULM_BINARY_DIR + "/vulm' " + words;
  PipedRun r;
  std::FILE* p = popen(cmd.c_str(), "r");
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(TerminalPiped, MessagesAsTheyComeWithoutAScreen) {
  testing_support::TempDir dir;
  PipedRun usage = run_piped(dir.str(), "", "");
  EXPECT_EQ(usage.output, "\nUsage: vulm v[version_number] \n");  // a line end for the shell
  EXPECT_EQ(usage.status, 1);

  PipedRun missing = run_piped(dir.str(), "x", "v106");
  EXPECT_EQ(missing.output, "\nError while opening file v106.vrd - will exit to DOS\n");
  EXPECT_EQ(missing.status, 2);

  // No key will ever come: the run ends at its key wait.
  PipedRun no_key = run_piped(dir.str(), "", "v106");
  EXPECT_EQ(no_key.status, 125);
}

TEST(TerminalPiped, KeysFromThePipeAndTheLastScreenAsPlainText) {
  testing_support::TempDir dir;
  dir.write("v106.vrd",
            testing_support::read_file(std::string(VULM_SOURCE_DIR) + "/examples/v106.vrd"));
  PipedRun r = run_piped(dir.str(), "9\\033[A2n", "v106");
  EXPECT_EQ(r.status, 0);  // declined at the confirmation
  // The screen as it was left, 25 rows of 80 characters, no colours.
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
  size_t lines = 0;
  for (char c : r.output) lines += c == '\n';
  EXPECT_EQ(lines, 25u);
  EXPECT_NE(r.output.find("Are you Sure you want to upgrade the drive ?"), std::string::npos);
  EXPECT_NE(r.output.find("\u2588\u2588\u2588\u2588\u2588Flash vulm utility ver 1.06\u2588"),
            std::string::npos);
}

}  // namespace
