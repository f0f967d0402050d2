// SPDX-License-Identifier: GPL-2.0-or-later
// The operator's program in a real terminal (tmux): messages before the
// first drawing stay on the normal terminal, the screens appear full-screen
// where the program draws them, keys typed reach the program, and the
// terminal comes back as it was on every end, Ctrl-C included.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testing_support::TempDir;

bool have_tmux() {
  return std::system("tmux -V > /dev/null 2>&1") == 0;
}

std::string shell_output(const std::string& command) {
  std::string out;
  // A server that is gone has nothing to say.
  std::FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// count characters (not bytes) of a UTF-8 line from a 1-based column.
std::string columns(const std::string& line, int first, int count) {
  std::string out;
  int column = 1;
  for (size_t i = 0; i < line.size();) {
    unsigned char lead = static_cast<unsigned char>(line[i]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (column >= first && column < first + count) out += line.substr(i, length);
    i += length;
    ++column;
  }
  return out;
}

std::string repeated(const std::string& glyph, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += glyph;
  return s;
}

// A firmware file the default drive takes: header, checksum and final lines,
// then pages of 128 bytes.
std::string firmware_file(int pages) {
  std::string f = "5652010054410106000C0000\n";
  f += "565202000000000000180000000000000000000000000000\n";
  f += "5652030000000000000C0000\n";
  for (int page = 0; page < pages; ++page) {
    char head[32];
    std::snprintf(head, sizeof head, "56520000%08X008C", page * 128);
    f += head;
    for (int i = 0; i < 128; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02X", (page * 31 + i * 7) & 0xFF);
      f += b;
    }
    f += "0000\n";
  }
  return f;
}

// One tmux server of its own, running vulm through a small script that
// reports the exit status and whether the terminal's modes came back.
class VulmInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    static int serial = 0;
    socket_ = "vulm-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    dir_.write("machine.toml", "[[device]]\nposition = 2\nkind = \"talmero\"\n");
  }
  void TearDown() override {
    if (started_) shell_output(tmux("kill-server"));
  }

  std::string tmux(const std::string& arguments) const {
    return "tmux -u -L " + socket_ + " -f /dev/null " + arguments;
  }

  // Runs vulm with these words (vulm-pc with these arguments when harness).
  void start(const std::string& words, int width = 80, int height = 25, bool harness = false,
             const std::string& term = "", const std::string& com = "") {
    std::string program = std::string(VULM_BINARY_DIR) + (harness ? "/vulm-pc" : "/vulm");
    std::string script = "export LANG=C.UTF-8\n";
    if (!com.empty()) script += "export VULM_COM='" + com + "'\n";
    if (!term.empty()) script += "export TERM=" + term + "\n";
    script += "export VULM_MACHINE='" + dir_.str() + "/machine.toml'\n";
    script += "export VULM_STATE='" + dir_.str() + "/state'\n";
    script += "ulimit -c 0\n";  // the signals that dump a core leave none behind
    script += "trap : INT\n";   // Ctrl-C is for vulm; the script goes on to report
    script += "modes=$(stty -g)\n";
    script += "'" + program + "' " + words + "\n";
    script += "echo \"status=$?\"\n";
    script += "[ \"$(stty -g)\" = \"$modes\" ] && echo modes=same\n";
    script += "exec sleep 600\n";
    dir_.write("run.sh", script);
    std::string cmd = tmux("new-session -d -s vulm -x " + std::to_string(width) + " -y " +
                           std::to_string(height) + " -c '" + dir_.str() + "' 'sh run.sh'");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    started_ = true;
  }

  // The process the script started (vulm or vulm-pc), or 0.
  int program_pid() const {
    std::string shell = pane("#{pane_pid}");
    std::string child = shell_output("ps -o pid= --ppid " + shell);
    return std::atoi(child.c_str());
  }

  std::vector<std::string> screen() const {
    return split_lines(shell_output(tmux("capture-pane -p -t vulm")));
  }
  std::string screen_with_colours() const {
    return shell_output(tmux("capture-pane -p -e -t vulm"));
  }
  std::string pane(const std::string& format) const {
    std::string s = shell_output(tmux("display -p -t vulm '" + format + "'"));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void send(const std::string& keys) const { shell_output(tmux("send-keys -t vulm " + keys)); }

  // Waits until the pane shows the text; a generous limit only keeps a
  // broken run from hanging the test.
  bool wait_for(const std::string& text, int limit_s = 30) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    while (std::chrono::steady_clock::now() < end) {
      for (const std::string& line : screen())
        if (line.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The row (1-based) holding text, or 0.
  int row_of(const std::string& text) const {
    std::vector<std::string> lines = screen();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return static_cast<int>(i) + 1;
    return 0;
  }

  void write_firmware() const { dir_.write("v106.vrd", firmware_file(4)); }

  TempDir dir_;
  std::string socket_;
  bool started_ = false;
};

TEST_F(VulmInTmux, DeviceScreenWhereTheProgramDrawsItThenEsc) {
  write_firmware();
  start("v106");
  ASSERT_TRUE(wait_for("Enter the Drive number to be upgraded 0-7"));
  EXPECT_EQ(pane("#{alternate_on}"), "1");  // full screen
  std::vector<std::string> s = screen();
  ASSERT_GE(s.size(), 25u);
  EXPECT_EQ(columns(s[0], 1, 25), repeated("\u2588", 25));
  EXPECT_EQ(columns(s[0], 26, 27), "Flash vulm utility ver 1.06");
  EXPECT_EQ(columns(s[2], 13, 3), "\u2588\u2554\u2550");
  EXPECT_EQ(columns(s[2], 69, 2), "\u2557\u2588");
  EXPECT_EQ(columns(s[3], 29, 23), "Detecting ATAPI devices");
  EXPECT_EQ(columns(s[7], 1, 80), repeated("\u2593", 80));
  EXPECT_EQ(columns(s[11], 14, 1), "\u2551");
  EXPECT_EQ(columns(s[11], 16, 20), "(2) Secondary Master");
  EXPECT_EQ(columns(s[11], 42, 12), "ATAPI Device");
  EXPECT_EQ(columns(s[17], 16, 13), "(Esc) to Exit");
  EXPECT_EQ(columns(s[18], 14, 1), "\u255a");
  EXPECT_EQ(columns(s[20], 18, 41), "Enter the Drive number to be upgraded 0-7");
  // The cursor waits at column 60 of row 21 (tmux counts from 0).
  EXPECT_EQ(pane("#{cursor_x} #{cursor_y}"), "59 20");
  // "ATAPI Device" is red, "Esc" too.
  std::string colours = screen_with_colours();
  EXPECT_TRUE(
      std::regex_search(colours, std::regex("\x1b\\[([0-9;]*;)?31(;[0-9;]*)?mATAPI Device")))
      << colours.substr(0, 2000);
  EXPECT_TRUE(std::regex_search(colours, std::regex("\x1b\\[([0-9;]*;)?31(;[0-9;]*)?mEsc")));

  send("Escape");
  ASSERT_TRUE(wait_for("status=0"));
  EXPECT_TRUE(wait_for("modes=same", 5));
  EXPECT_EQ(pane("#{alternate_on}"), "0");
  // The last screen stays readable above the shell's next line.
  int detecting = row_of("Detecting ATAPI devices"), status = row_of("status=0");
  EXPECT_GT(detecting, 0);
  EXPECT_GT(status, detecting);
}

TEST_F(VulmInTmux, DigitShowsTheConfirmationAndAnotherKeyDeclines) {
  write_firmware();
  start("v106");
  ASSERT_TRUE(wait_for("Enter the Drive number"));
  send("9");  // not a position: a star, the question stays
  send("2");
  ASSERT_TRUE(wait_for("Are you Sure you want to upgrade the drive ?"));
  std::vector<std::string> s = screen();
  EXPECT_EQ(columns(s[3], 21, 44), "Are you Sure you want to upgrade the drive ?");
  EXPECT_EQ(columns(s[4], 26, 7), "Y = Yes");
  send("n");
  ASSERT_TRUE(wait_for("status=0"));
  EXPECT_TRUE(wait_for("modes=same", 5));
}

TEST_F(VulmInTmux, WholeRunToTheDoneScreen) {
  write_firmware();
  start("v106");
  ASSERT_TRUE(wait_for("Enter the Drive number"));
  send("2");
  ASSERT_TRUE(wait_for("Are you Sure"));
  send("y");
  ASSERT_TRUE(wait_for("Done Programming", 120));
  std::vector<std::string> s = screen();
  EXPECT_EQ(columns(s[3], 21, 16), "Done Programming");
  EXPECT_EQ(columns(s[3], 47, 16), "please REBOOT PC");
  send("x");
  ASSERT_TRUE(wait_for("status=0"));
  EXPECT_TRUE(wait_for("modes=same", 5));
}

TEST_F(VulmInTmux, UsageStaysOnTheNormalTerminal) {
  start("");
  ASSERT_TRUE(wait_for("status=1"));
  std::vector<std::string> s = screen();
  // A line feed, then the usage line, then the shell's next line.
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s[0], "");
  EXPECT_EQ(s[1].substr(0, 29), "Usage: vulm v[version_number]");
  EXPECT_EQ(s[2], "status=1");
  for (const std::string& line : s) EXPECT_EQ(line.find("\u2588"), std::string::npos) << line;
}

TEST_F(VulmInTmux, KeyWaitBeforeTheFirstDrawingTakesAKeyWithoutEcho) {
  start("v999");
  ASSERT_TRUE(wait_for("Error while opening file v999.vrd - will exit to DOS"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(row_of("status="), 0);  // still waiting for the key
  send("x");
  ASSERT_TRUE(wait_for("status=2"));
  int message = row_of("Error while opening file");
  std::vector<std::string> s = screen();
  EXPECT_EQ(s[message - 1], "Error while opening file v999.vrd - will exit to DOS");
  EXPECT_EQ(s[message], "status=2");
  EXPECT_TRUE(wait_for("modes=same", 5));
}

TEST_F(VulmInTmux, CtrlCEndsTheRunAndRestoresTheTerminal) {
  write_firmware();
  start("v106");
  ASSERT_TRUE(wait_for("Enter the Drive number"));
  send("C-c");
  ASSERT_TRUE(wait_for("status=130"));
  EXPECT_TRUE(wait_for("modes=same", 5));
  EXPECT_EQ(pane("#{alternate_on}"), "0");
  EXPECT_EQ(pane("#{cursor_flag}"), "1");  // the cursor is shown
}

TEST_F(VulmInTmux, SmallTerminalShowsAMessageUntilItIsLargeEnough) {
  write_firmware();
  start("v106", 60, 20);
  ASSERT_TRUE(wait_for("at least 80 x 25"));
  EXPECT_EQ(row_of("Detecting"), 0);
  shell_output(tmux("resize-window -t vulm -x 80 -y 25"));
  ASSERT_TRUE(wait_for("Detecting ATAPI devices"));
  EXPECT_EQ(row_of("at least 80 x 25"), 0);
  EXPECT_EQ(row_of("Detecting ATAPI devices"), 4);
  send("Escape");
  ASSERT_TRUE(wait_for("status=0"));
}

// A DOS binary that writes SPIN at the top left of the screen, then spins on
// the BIOS's keyboard buffer and writes each key after it.
std::string spinning_binary() {
  return std::string(
      "\xB8\x00\xB8\x8E\xC0\x31\xFF"  // mov ax,B800h; mov es,ax; xor di,di
      "\xB8\x53\x1E\xAB\xB8\x50\x1E\xAB\xB8\x49\x1E\xAB\xB8\x4E\x1E\xAB"  // SPIN
      "\xBB\x40\x00\x8E\xDB"                                              // mov bx,40h; mov ds,bx
      "\xA1\x1A\x00\x3B\x06\x1C\x00\x74\xF7"  // again: head = tail? again
      "\xB4\x10\xCD\x16\xB4\x1E\xAB"          // the key, written after SPIN
      "\xEB\xEE",                             // again
      46);
}

// vulm with VULM_COM hands the run to vulm-cpu in the same terminal: the
// keys reach a guest that never calls a service while it spins, and Ctrl-C
// ends the run with 130 and the terminal given back.
TEST_F(VulmInTmux, ABinaryThatSpinsTakesKeysAndCtrlC) {
  dir_.write("spin.com", spinning_binary());
  start("x", 80, 25, false, "", dir_.str() + "/spin.com");
  ASSERT_TRUE(wait_for("SPIN"));
  send("q");
  ASSERT_TRUE(wait_for("SPINq"));
  send("C-c");
  ASSERT_TRUE(wait_for("status=130"));
  EXPECT_TRUE(wait_for("modes=same", 5));
  EXPECT_EQ(pane("#{alternate_on}"), "0");
}

// The CPU emulator's crash ends vulm with 64, a message, and the terminal
// as it was.
TEST_F(VulmInTmux, ACrashOfTheCpuEmulatorGivesTheTerminalBack) {
  dir_.write("crash.com", std::string("\xFF\xDC", 2));
  start("x", 80, 25, false, "", dir_.str() + "/crash.com");
  ASSERT_TRUE(wait_for("status=64"));
  EXPECT_GT(row_of("vulm: the virtual PC's CPU emulator"), 0);
  EXPECT_TRUE(wait_for("modes=same", 5));
  EXPECT_EQ(pane("#{alternate_on}"), "0");
}

// Every signal whose default ends the process: the terminal comes back
// first, and the process still dies of that signal (the shell reports
// 128 + its number). One case a test, so that they run side by side.
class VulmInTmuxSignal : public VulmInTmux, public ::testing::WithParamInterface<int> {};

TEST_P(VulmInTmuxSignal, RestoresTheTerminalFirst) {
  const int sig = GetParam();
  SCOPED_TRACE(strsignal(sig));
  write_firmware();
  start("v106");
  ASSERT_TRUE(wait_for("Enter the Drive number"));
  ASSERT_EQ(pane("#{alternate_on}"), "1");
  int pid = program_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, sig), 0);
  ASSERT_TRUE(wait_for("status=" + std::to_string(128 + sig)));
  EXPECT_TRUE(wait_for("modes=same", 5));
  EXPECT_EQ(pane("#{alternate_on}"), "0");
  EXPECT_EQ(pane("#{cursor_flag}"), "1");
}

std::string signal_name(const ::testing::TestParamInfo<int>& info) {
  if (info.param == SIGRTMIN) return "SIGRTMIN";
  if (info.param == SIGRTMAX) return "SIGRTMAX";
  const char* abbrev = sigabbrev_np(info.param);
  return std::string("SIG") + (abbrev != nullptr ? abbrev : std::to_string(info.param).c_str());
}

INSTANTIATE_TEST_SUITE_P(DefaultEndsTheProcess, VulmInTmuxSignal,
                         ::testing::Values(SIGHUP, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS,
                                           SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM,
                                           SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
                                           SIGPWR, SIGSYS, SIGRTMIN, SIGRTMAX),
                         signal_name);

// SIGPIPE, whose default would end it too, is ignored: a reader that went
// away makes a write fail (status 74), never the end of the run.
TEST_F(VulmInTmux, IgnoresSigpipe) {
  write_firmware();
  start("v106");
  ASSERT_TRUE(wait_for("Enter the Drive number"));
  int pid = program_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGPIPE), 0);
  send("Escape");
  ASSERT_TRUE(wait_for("status=0"));
  EXPECT_TRUE(wait_for("modes=same", 5));
}

TEST_F(VulmInTmux, HarnessShowsTheScriptedRunLive) {
  write_firmware();
  start("--tui --dir . --snapshots snaps --keys 'Esc@300' --clock real -- v106", 80, 25, true);
  ASSERT_TRUE(wait_for("Detecting ATAPI devices"));
  ASSERT_TRUE(wait_for("status=0"));
  EXPECT_TRUE(wait_for("modes=same", 5));
  EXPECT_EQ(pane("#{alternate_on}"), "0");
  EXPECT_GT(row_of("status=0"), row_of("Enter the Drive number"));  // the last screen stays
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "snaps" / "001.screen"));
}

// The colours in force after a terminal's SGR sequences, up to a marker.
struct SgrState {
  int foreground = 39;  // 30-37, 90-97, 39 the default
  bool bold = false;
};

SgrState sgr_state_before(const std::string& text, const std::string& marker) {
  SgrState state;
  std::string prefix = text.substr(0, text.find(marker));
  std::regex sgr("\x1b\\[([0-9;]*)m");
  for (auto it = std::sregex_iterator(prefix.begin(), prefix.end(), sgr);
       it != std::sregex_iterator(); ++it) {
    std::string params = (*it)[1].str();
    if (params.empty()) params = "0";
    size_t start = 0;
    while (start <= params.size()) {
      size_t end = params.find(';', start);
      if (end == std::string::npos) end = params.size();
      int p = std::atoi(params.substr(start, end - start).c_str());
      if (p == 0) state = SgrState{};
      if (p == 1) state.bold = true;
      if (p == 22) state.bold = false;
      if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97) || p == 39) state.foreground = p;
      if (p == 38) break;  // an extended colour: not used here
      start = end + 1;
    }
  }
  return state;
}

// The light blue of the shaded band (0x09): a colour of its own where the
// terminal has 16, blue in bold where it has 8.
TEST_F(VulmInTmux, BrightColoursByTheTerminalsColourCount) {
  const struct {
    const char* term;
    int foreground;
    bool bold;
  } cases[] = {{"tmux-256color", 94, false}, {"screen", 34, true}};
  write_firmware();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    socket_ += std::string("-") + c.term;  // a server of its own: the last one may still be going
    start("v106", 80, 25, false, c.term);
    ASSERT_TRUE(wait_for("Enter the Drive number"));
    // The screen is redrawn in steps at most 60 times a second: look until
    // the band has settled, within a generous limit for a loaded machine.
    SgrState band;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      band = sgr_state_before(screen_with_colours(), "\u2593");  // row 8, column 1
      if (band.foreground == c.foreground && band.bold == c.bold) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    EXPECT_EQ(band.foreground, c.foreground);
    EXPECT_EQ(band.bold, c.bold);
    shell_output(tmux("kill-server"));
    started_ = false;
  }
}

}  // namespace

// Below the 80 x 25 cells, a 26th row says what the program does and waits
// for; the cells themselves stay as the program drew them.
TEST_F(VulmInTmux, StatusRowBelowTheScreenFollowsTheRun) {
  dir_.write("machine.toml",
             "[[device]]\nposition = 2\nkind = \"talmero\"\npage_program_us = 40000\n"
             "[device.faults]\nreplies = [{ exchange = 400, reply = 1 }]\n");
  dir_.write("v106.vrd", firmware_file(60));
  start("v106", 80, 26);
  ASSERT_TRUE(wait_for("vulm: drive question: waiting for a key"));
  EXPECT_EQ(row_of("vulm: drive question"), 26);
  std::vector<std::string> s = screen();
  EXPECT_EQ(columns(s[24], 1, 80), repeated("\u2593", 80));  // row 25: the program's band
  EXPECT_EQ(pane("#{cursor_x} #{cursor_y}"), "59 20");       // where the program left it
  send("2");
  ASSERT_TRUE(wait_for("vulm: confirmation: waiting for a key"));
  send("y");
  ASSERT_TRUE(wait_for("vulm: programming page ", 60));
  std::regex progress("vulm: programming page [0-9]+ of 60, [01] resends?");
  EXPECT_TRUE(std::regex_search(screen()[25], progress)) << screen()[25];
  ASSERT_TRUE(wait_for("1 resend", 60));
  ASSERT_TRUE(wait_for("vulm: done screen: waiting for a key", 60));
  send("x");
  ASSERT_TRUE(wait_for("status=0"));
  int last = row_of("vulm: done: status 0");
  EXPECT_GT(last, row_of("Done Programming"));
  EXPECT_EQ(last + 1, row_of("status=0"));
}

// Without a 26th row the status goes to the terminal's title, and stays
// there with the run's end.
TEST_F(VulmInTmux, StatusInTheTitleWithoutARowToSpare) {
  write_firmware();
  start("v106");
  ASSERT_TRUE(wait_for("Enter the Drive number"));
  auto title_becomes = [&](const std::string& title) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (pane("#{pane_title}") == title) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  EXPECT_TRUE(title_becomes("vulm: drive question: waiting for a key")) << pane("#{pane_title}");
  EXPECT_EQ(row_of("vulm:"), 0);  // nothing over the 80 x 25 cells
  send("Escape");
  ASSERT_TRUE(wait_for("status=0"));
  EXPECT_TRUE(title_becomes("vulm: drive question: status 0")) << pane("#{pane_title}");
  EXPECT_EQ(row_of("vulm:"), 0);
}
