// vulm-pc as a command: its options, outputs and statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

// Starts the built vulm-pc through the shell and judges each run by its exit status and by the
// files it leaves behind. Standard output and standard error go to stdout.txt and stderr.txt in
// the test's TempDir, where the tests read them back. Every call overwrites both files, so a test
// has to read them before its next run. The arguments reach the shell as written, so a key script
// with a space in it needs its own quotes. A command that did not exit normally gives -1, a status
// no case expects.
int run_command(const std::string& args, const TempDir& out) {
  std::string cmd = std::string(VULM_BINARY_DIR) + "/vulm-pc " + args + " >" + out.str() +
                    "/stdout.txt 2>" + out.str() + "/stderr.txt";
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(VulmPcCommand, HelpShowsExamples) {
  TempDir out;
  EXPECT_EQ(run_command("--help", out), 0);
  std::string help = out.read("stdout.txt");
  EXPECT_NE(help.find("Examples:"), std::string::npos);
  EXPECT_NE(help.find("--keys"), std::string::npos);
}

// Status 64 stands for mistakes in vulm-pc's own options; none of the endings tested below use
// that number. The words after -- belong to the program, so the bad option stands before it.
// Escape is refused as a key, while Esc is taken further down.
TEST(VulmPcCommand, OwnErrorsAreApartFromTheProgramsStatuses) {
  TempDir out;
  EXPECT_EQ(run_command("--keys Escape -- v1", out), 64);
  EXPECT_NE(out.read("stderr.txt").find("Escape"), std::string::npos);
  EXPECT_EQ(run_command("--clock sometimes -- v1", out), 64);
  EXPECT_EQ(run_command("--machine /nonexistent.toml -- v1", out), 64);
}

TEST(VulmPcCommand, WritesScreenTraceReportAndSnapshots) {
  TempDir out;
  std::string d = out.str();
  // The folder holds no v106.vrd, so the program shows its error and waits for a key. The x of the
  // key script answers that wait, and the run ends with the program's own status 2.
  int status =
      run_command("--dir " + d + " --keys x --screen " + d + "/s.screen --trace " + d +
                      "/t.trace --report " + d + "/r.json --snapshots " + d + "/snaps -- v106",
                  out);
  EXPECT_EQ(status, 2);  // no v106.vrd there
  // The trace gives the key in hex: x is 0x78, hence getch 78, followed by the exit status.
  EXPECT_EQ(read_file(out.path() / "t.trace"), "getch 78\nexit 2\n");
  EXPECT_NE(read_file(out.path() / "r.json").find("\"exit_status\": 2"), std::string::npos);
  std::string snapshot = read_file(out.path() / "snaps" / "001.screen");
  EXPECT_NE(snapshot.find("Error while opening file v106.vrd - will exit to DOS"),
            std::string::npos);
  EXPECT_EQ(snapshot, read_file(out.path() / "s.screen"));  // nothing drawn after the key
}

// Every run ends with one line on standard error: the status, what it
// means, and where the run stood; the program's own output goes to stdout.
TEST(VulmPcCommand, EndLineForEveryWayARunEnds) {
  TempDir out;
  const std::string d = out.str(), examples = std::string(VULM_SOURCE_DIR) + "/examples";
  out.write("v1.vrd", "ABC\n");
  out.write("refused.toml",
            "[[device]]\nposition = 2\nkind = \"talmero\"\n[device.faults]\n"
            "replies = [{ exchange = 340, reply = 6 }]\n");
  // The prefix ends in --keys, so the text a case adds to it must begin with the key script.
  const std::string flash = "--dir " + examples + " --keys ";
  // The time of the last key picks the ending. With '2 y' alone the run reaches the done screen
  // and has no key left (125); x@2500 comes while the drive phases still run (3); x@100000000
  // comes after them and closes the done screen (0). The limit of 200000000 lies beyond that key,
  // so it does not end the run first.
  const struct {
    std::string args;
    int status;
    std::string line, printed;
  } cases[] = {
      {"--", 1,
       "vulm-pc: status 1: command-line error (usage) (after \"Usage: vulm v[version_number] \")",
       "\nUsage: vulm v[version_number] \n"},
      {"--dir " + d + " -- v1", 2,
       "vulm-pc: status 2: the firmware file is missing, unreadable or not valid (after "
       "\"Invalid firmware file v1.vrd, line 1: odd number of digits\")",
       "\nInvalid firmware file v1.vrd, line 1: odd number of digits\n"},
      {"--dir " + d + " -- v999", 125,
       "vulm-pc: status 125: the program waits for a key (after \"Error while opening file "
       "v999.vrd - will exit to DOS\") and the key script has none left",
       "\nError while opening file v999.vrd - will exit to DOS\n"},
      {flash + "Esc -- v106", 0,
       "vulm-pc: status 0: declined at the drive question: nothing was sent", ""},
      {flash + "'2 n' -- v106", 0,
       "vulm-pc: status 0: declined at the confirmation: nothing was sent", ""},
      {flash + "'2 y' --timeout 1000 -- v106", 124,
       "vulm-pc: status 124: the time limit of 1000 ms ran out (link check)", ""},
      {flash + "'2 y x@2500' -- v106", 3,
       "vulm-pc: status 3: a key stopped the drive phases; the firmware was not completely sent "
       "(version query)",
       ""},
      {flash + "'2 y' -- v106", 125,
       "vulm-pc: status 125: the program waits for a key (done screen) and the key script has "
       "none left",
       ""},
      {flash + "'2 y x@100000000' --timeout 200000000 -- v106 dbg", 0,
       "vulm-pc: status 0: done: the drive reported the end of programming", ""},
      {flash + "'2 y x@100000000' --timeout 200000000 --machine " + examples +
           "/machines/stuck_busy.toml -- v106",
       4,
       "vulm-pc: status 4: not a TALMERO drive: no acknowledgement during the version query "
       "(not-a-drive screen)",
       ""},
      {flash + "'2 y' --machine " + d + "/refused.toml -- v106", 5,
       "vulm-pc: status 5: the drive reported an error: Invalid Flash ID (programming page 1 of "
       "514)",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(run_command(c.args, out), c.status);
    EXPECT_EQ(out.read("stderr.txt"), c.line + "\n");
    EXPECT_EQ(out.read("stdout.txt"), c.printed);
    // --quiet goes in front because the arguments of a case contain --, after which it would be a
    // word for the program. It must silence the end line and leave the status as it was.
    EXPECT_EQ(run_command("--quiet " + c.args, out), c.status);
    EXPECT_EQ(out.read("stderr.txt"), "");
  }
}

TEST(VulmPcCommand, ReportCountsTheProgramsResends) {
  TempDir out;
  // Exchanges 400 and 900 get a replaced reply. The program recovers from both by sending again,
  // so the run still ends with 0 and the report counts 2.
  out.write("noisy.toml",
            "[[device]]\nposition = 2\nkind = \"talmero\"\n[device.faults]\n"
            "replies = [{ exchange = 400, reply = 1 }, { exchange = 900, reply = 1 }]\n");
  EXPECT_EQ(run_command("--dir " + std::string(VULM_SOURCE_DIR) + "/examples --machine " +
                            out.str() + "/noisy.toml --keys '2 y x@100000000' --timeout " +
                            "200000000 --report " + out.str() + "/r.json -- v106",
                        out),
            0);
  EXPECT_NE(out.read("r.json").find("\"resends\": 2,\n"), std::string::npos) << out.read("r.json");
}

TEST(VulmPcCommand, VersionAndKeyTimesInTheHelp) {
  TempDir out;
  EXPECT_EQ(run_command("--version", out), 0);
  // VULM_VERSION has to be a string literal, since it is joined to its neighbours at compile time.
  EXPECT_EQ(out.read("stdout.txt"), "vulm-pc (vulm) " VULM_VERSION "\n");
  EXPECT_EQ(run_command("--help", out), 0);
  std::string help = out.read("stdout.txt");
  EXPECT_NE(help.find("in milliseconds after the"), std::string::npos) << help;
  EXPECT_NE(help.find("x@100000000 arrives after 100000 s"), std::string::npos);
  EXPECT_NE(help.find("--quiet"), std::string::npos);
}

TEST(VulmPcCommand, TimeoutAndKeyWaitStatuses) {
  TempDir out;
  std::string d = out.str();
  // Both runs stop at the wait for a key, as there is no v106.vrd. Without a script no key can
  // come (125); with x due at 9000 ms the limit of 100 ms runs out first (124).
  EXPECT_EQ(run_command("--dir " + d + " -- v106", out), 125);
  EXPECT_EQ(run_command("--dir " + d + " --keys x@9000 --timeout 100 -- v106", out), 124);
}

}  // namespace
