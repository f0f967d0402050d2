// SPDX-License-Identifier: GPL-2.0-or-later
// vulm-pc as a command: its options, outputs and statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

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
  int status =
      run_command("--dir " + d + " --keys x --screen " + d + "/s.screen --trace " + d +
                      "/t.trace --report " + d + "/r.json --snapshots " + d + "/snaps -- v106",
                  out);
  EXPECT_EQ(status, 2);  // no v106.vrd there
  EXPECT_EQ(read_file(out.path() / "t.trace"), "getch 78\nexit 2\n");
  EXPECT_NE(read_file(out.path() / "r.json").find("\"exit_status\": 2"), std::string::npos);
  std::string snapshot = read_file(out.path() / "snaps" / "001.screen");
  EXPECT_NE(snapshot.find("Error while opening file v106.vrd - will exit to DOS"),
            std::string::npos);
  EXPECT_EQ(snapshot, read_file(out.path() / "s.screen"));  // nothing drawn after the key
}

// A time limit that is negative or beyond what the clock holds is a slip:
// refused before anything runs, never taken as "no limit".
TEST(VulmPcCommand, TimeLimitOutOfRangeIsRefused) {
  TempDir out;
  std::string d = out.str();
  const struct {
    const char* timeout;
    int status;
    const char* says;
  } cases[] = {
      {"-1", 64, "vulm-pc: --timeout -1: must not be negative\n"},
      {"99999999999999999999999", 64,
       "vulm-pc: --timeout 99999999999999999999999: must be at most 18446744073709 ms\n"},
      {"18446744073710", 64,
       "vulm-pc: --timeout 18446744073710: must be at most 18446744073709 ms\n"},
      {"2.5", 64, "vulm-pc: --timeout 2.5: must be whole milliseconds\n"},
      {"18446744073709", 125, ""},  // the largest runs, to the key wait with no key
      {"0", 124, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    EXPECT_EQ(run_command("--quiet --dir " + d + " --trace " + d +
                              "/t.trace --timeout=" + c.timeout + " -- v106",
                          out),
              c.status);
    EXPECT_EQ(out.read("stderr.txt"), c.says);
    // Refused: nothing ran, so not even the trace was opened.
    EXPECT_EQ(std::filesystem::exists(out.path() / "t.trace"), c.status != 64);
    std::filesystem::remove(out.path() / "t.trace");
  }
}

// The machine file that crashed both programs (a key of 50000 parts) and a
// directory in its place: one clear message each, status 64, nothing ran.
TEST(VulmPcCommand, MachineFileRefusedAlikeByBothPrograms) {
  TempDir out;
  std::string d = out.str();
  std::string deep = "x";
  for (int i = 1; i < 50000; ++i) deep += ".x";
  out.write("deep.toml", deep + " = 1\n");
  std::filesystem::create_directory(out.path() / "machines");
  const struct {
    std::string machine;
    std::string message;
  } cases[] = {
      {d + "/deep.toml", d + "/deep.toml:1: a key of more than 32 parts\n"},
      {d + "/machines", d + "/machines: is a directory, not a machine file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    EXPECT_EQ(run_command("--machine " + c.machine + " --dir " + d + " --state " + d +
                              "/state --keys '2 y' -- v106",
                          out),
              64);
    EXPECT_EQ(out.read("stderr.txt"), "vulm-pc: " + c.message);
    std::string vulm = "cd " + d + " && VULM_MACHINE=" + c.machine + " VULM_STATE=" + d +
                       "/state " + VULM_BINARY_DIR + "/vulm v106 </dev/null >" + d +
                       "/stdout.txt 2>" + d + "/stderr.txt";
    int rc = std::system(vulm.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 64) << rc;
    EXPECT_EQ(out.read("stderr.txt"), "vulm: " + c.message);
    EXPECT_EQ(out.read("stdout.txt"), "");
  }
}

// A whole flash of the example on the default machine, to the done screen.
// Quiet: these cases hold stderr to the output failures alone.
const char kWholeFlash[] = " --quiet --keys '2 y x@100000000' --timeout 200000000 -- v106";

std::string flash_args(const TempDir& out) {
  return "--dir " + std::string(VULM_SOURCE_DIR) + "/examples --state " + out.str() + "/state";
}

bool drive_was_flashed(const TempDir& out) {
  return std::filesystem::exists(out.path() / "state" / "drive-2.flash");
}

// The program's v106.vrd is the folder's V106.VRD, as a DOS disk spells it:
// the host build finds it and flashes; beside a v106.vrd, which DOS could not
// tell from it, neither is taken and the refusal names both.
TEST(VulmPcCommand, FirmwareNamesMatchWhateverTheirLetterCase) {
  TempDir out;
  std::filesystem::create_directories(out.path() / "files");
  std::filesystem::copy_file(std::string(VULM_SOURCE_DIR) + "/examples/v106.vrd",
                             out.path() / "files" / "V106.VRD");
  const std::string args = "--dir " + out.str() + "/files --state " + out.str() +
                           "/state --keys \"2 y x@100000000\" --timeout 200000000 -- v106";
  EXPECT_EQ(run_command(args, out), 0) << out.read("stderr.txt");
  EXPECT_TRUE(drive_was_flashed(out));
  std::filesystem::copy_file(out.path() / "files" / "V106.VRD", out.path() / "files" / "v106.vrd");
  EXPECT_EQ(run_command("--quiet " + args, out), 2);
  EXPECT_EQ(out.read("stderr.txt"),
            "virtual PC: v106.vrd matches files that differ only in letter case, V106.VRD and "
            "v106.vrd: DOS has one name for them (rename or remove one)\n");
}

// An output that cannot be opened is found before the run: status 64, the
// file named, the drive untouched, and no other output left behind.
TEST(VulmPcCommand, OutputThatCannotBeOpenedStopsTheRunBeforeItStarts) {
  TempDir out;
  const std::string d = out.str();
  out.write("a-file", "");
  const struct {
    std::string option;
    std::string message;
  } cases[] = {
      {"--screen " + d + "/no/s.screen",
       "cannot write the screen dump " + d + "/no/s.screen: No such file or directory"},
      {"--png " + d + "/no/s.png",
       "cannot write the picture " + d + "/no/s.png: No such file or directory"},
      {"--trace " + d + "/no/t.trace",
       "cannot write the trace file " + d + "/no/t.trace: No such file or directory"},
      {"--report " + d + "/no/r.json",
       "cannot write the report " + d + "/no/r.json: No such file or directory"},
      {"--report " + d, "cannot write the report " + d + ": Is a directory"},
      {"--snapshots " + d + "/a-file",
       "cannot write the snapshots in " + d + "/a-file: Not a directory"},
      {"--snapshots " + d + "/a-file/snaps",
       "cannot write the snapshots in " + d + "/a-file/snaps: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // Beside an output that can be opened, made by this run: taken away again.
    const bool trace = c.option.rfind("--trace", 0) == 0;
    const std::string good = trace ? "good.json" : "good.trace";
    EXPECT_EQ(run_command(flash_args(out) + (trace ? " --report " : " --trace ") + d + "/" + good +
                              " " + c.option + kWholeFlash,
                          out),
              64);
    EXPECT_EQ(out.read("stderr.txt"), "vulm-pc: " + c.message + "\n");
    EXPECT_FALSE(drive_was_flashed(out));
    EXPECT_FALSE(std::filesystem::exists(out.path() / good));
  }
}

// The picture's font is loaded before the run too.
TEST(VulmPcCommand, PictureWithoutItsFontStopsTheRunBeforeItStarts) {
  TempDir out;
  const std::string d = out.str();
  setenv("VULM_FONT", (d + "/none.psf").c_str(), 1);
  int status = run_command(flash_args(out) + " --png " + d + "/s.png" + kWholeFlash, out);
  unsetenv("VULM_FONT");
  EXPECT_EQ(status, 64);
  EXPECT_EQ(out.read("stderr.txt"), "vulm-pc: cannot open the font " + d + "/none.psf\n");
  EXPECT_FALSE(drive_was_flashed(out));
  EXPECT_FALSE(std::filesystem::exists(out.path() / "s.png"));
}

// An output that fails while it is written (a full disk, here /dev/full)
// does not change the run: the drive is flashed, the other outputs are
// written, and the status is 74 with the file and the cause named.
TEST(VulmPcCommand, OutputThatCannotBeWrittenEndsWith74) {
  TempDir out;
  const std::string d = out.str();
  std::filesystem::create_directories(out.path() / "full-first");
  std::filesystem::create_symlink("/dev/full", out.path() / "full-first" / "001.screen");
  std::filesystem::create_directories(out.path() / "dir-second" / "002.screen");
  const char kFull[] = ": No space left on device";
  const struct {
    std::string option;
    std::string message;
  } cases[] = {
      {"--report /dev/full", "cannot write the report /dev/full" + std::string(kFull)},
      {"--trace /dev/full", "cannot write the trace file /dev/full" + std::string(kFull)},
      {"--screen /dev/full", "cannot write the screen dump /dev/full" + std::string(kFull)},
      {"--png /dev/full", "cannot write the picture /dev/full" + std::string(kFull)},
      // A snapshot is never written through a link (here to /dev/full).
      {"--snapshots " + d + "/full-first",
       "cannot write the snapshot " + d +
           "/full-first/001.screen: a symbolic link is in the way (one is never written through)"},
      {"--snapshots " + d + "/dir-second",
       "cannot write the snapshot " + d + "/dir-second/002.screen: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    std::filesystem::remove_all(out.path() / "state");
    // Beside an output that can be written: that one is whole.
    const bool report = c.option.rfind("--report", 0) == 0;
    const std::string good = report ? "good.screen" : "good.json";
    EXPECT_EQ(run_command(flash_args(out) + (report ? " --screen " : " --report ") + d + "/" +
                              good + " " + c.option + kWholeFlash,
                          out),
              74);
    EXPECT_EQ(out.read("stderr.txt"), "vulm-pc: " + c.message + "\n");
    EXPECT_TRUE(drive_was_flashed(out));
    EXPECT_NE(out.read(good).find(report ? "Done Programming" : "\"exit_status\": 0"),
              std::string::npos);
  }
  // Two at once: each is named.
  EXPECT_EQ(
      run_command(flash_args(out) + " --trace /dev/full --report /dev/full" + kWholeFlash, out),
      74);
  EXPECT_EQ(out.read("stderr.txt"),
            "vulm-pc: cannot write the trace file /dev/full" + std::string(kFull) +
                "\nvulm-pc: cannot write the report /dev/full" + kFull + "\n");
  // Without --quiet the end line gives the status of the whole run and the
  // program's own after it.
  EXPECT_EQ(run_command(flash_args(out) + " --report /dev/full --keys '2 y x@100000000' "
                                          "--timeout 200000000 -- v106",
                        out),
            74);
  EXPECT_EQ(out.read("stderr.txt"),
            "vulm-pc: cannot write the report /dev/full" + std::string(kFull) +
                "\nvulm-pc: status 74: an output could not be written; the program ended with "
                "status 0: flashed 1.06: the drive reported the end of programming\n");
}

// The same on a small file system that fills during the run (a tmpfs of
// its own, in a mount namespace of its own; root only).
TEST(VulmPcCommand, OutputOnAFileSystemThatFillsEndsWith74) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir out;
  const std::string d = out.str();
  if (std::system(("unshare -m sh -c 'mount -t tmpfs -o size=4k tmpfs " + d + " ' >/dev/null 2>&1")
                      .c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here (unshare -m)";
  std::filesystem::create_directories(out.path() / "small");
  const struct {
    const char* size;
    std::string option;
    std::string message;
  } cases[] = {
      {"64k", "--trace " + d + "/small/t.trace",
       "cannot write the trace file " + d + "/small/t.trace: No space left on device"},
      {"4k", "--snapshots " + d + "/small/snaps",
       "cannot write the snapshot " + d + "/small/snaps/001.screen: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    std::filesystem::remove_all(out.path() / "state");
    std::string inner = std::string(VULM_BINARY_DIR) + "/vulm-pc " + flash_args(out) +
                        " --report " + d + "/r.json " + c.option + kWholeFlash;
    std::string command = "unshare -m sh -c \"mount -t tmpfs -o size=" + std::string(c.size) +
                          " tmpfs " + d + "/small && exec " + inner + "\" >" + d +
                          "/stdout.txt 2>" + d + "/stderr.txt";
    int rc = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 74) << rc;
    EXPECT_EQ(out.read("stderr.txt"), "vulm-pc: " + c.message + "\n");
    EXPECT_TRUE(drive_was_flashed(out));
    EXPECT_NE(out.read("r.json").find("\"exit_status\": 0"), std::string::npos);
  }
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
  const std::string flash = "--dir " + examples + " --keys ";
  const struct {
    std::string args;
    int status;
    std::string line, printed;
  } cases[] = {
      {"--", 1,
       "vulm-pc: status 1: the program refused its command line (\"Usage: vulm v[version_number] "
       "\"): nothing was read or sent",
       "\nUsage: vulm v[version_number] \n"},
      {"--dir " + d + " -- v1", 2,
       "vulm-pc: status 2: the program refused the firmware file (\"Invalid firmware file "
       "v1.vrd, line 1: odd number of digits\"): nothing was read or sent",
       "\nInvalid firmware file v1.vrd, line 1: odd number of digits\n"},
      {"--dir " + d + " -- v999", 125,
       "vulm-pc: status 125: the key script ran out after \"Error while opening file v999.vrd - "
       "will exit to DOS\": nothing was read or sent",
       "\nError while opening file v999.vrd - will exit to DOS\n"},
      {flash + "Esc -- v106", 0,
       "vulm-pc: status 0: you left at the drive question: nothing was read or sent", ""},
      {flash + "'2 n' -- v106", 0,
       "vulm-pc: status 0: declined at the confirmation: nothing was read or sent", ""},
      {flash + "'2 y' --timeout 1000 -- v106", 124,
       "vulm-pc: status 124: the time limit of 1000 ms ran out during the link check: no version "
       "was read; no firmware was sent",
       ""},
      // The key comes during the link check, which it does not shorten; the
      // query then stops before its first frame.
      {flash + "'2 y x@2500' -- v106", 3,
       "vulm-pc: status 3: a key stopped the run during the link check: no version was read; no "
       "firmware was sent",
       ""},
      {flash + "'2 y' -- v106", 125,
       "vulm-pc: status 125: the key script ran out at the done screen: flashed 1.06: the drive "
       "reported the end of programming",
       ""},
      {flash + "'2 y x@100000000' --timeout 200000000 -- v106 dbg", 0,
       "vulm-pc: status 0: flashed 1.06: the drive reported the end of programming", ""},
      {flash + "'2 y x@100000000' --timeout 200000000 --machine " + examples +
           "/machines/stuck_busy.toml -- v106",
       4,
       "vulm-pc: status 4: position 2 is not a TALMERO drive: no answer to the version query; "
       "nothing was sent",
       ""},
      // Nothing on the tertiary channel: every register floats at 0xFF, so
      // a drive seems to acknowledge at once and never to release.
      {flash + "'4 y x@100000000' --timeout 200000000 -- v106", 4,
       "vulm-pc: status 4: position 4 is not a TALMERO drive: it acknowledged but never released "
       "during the version query; nothing was sent",
       ""},
      {flash + "'2 y' --machine " + d + "/refused.toml -- v106", 5,
       "vulm-pc: status 5: the drive reported an error (Invalid Flash ID) at programming page 1 "
       "of 514: the flash was not completed; the drive still holds 1.05",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(run_command(c.args, out), c.status);
    EXPECT_EQ(out.read("stderr.txt"), c.line + "\n");
    EXPECT_EQ(out.read("stdout.txt"), c.printed);
    EXPECT_EQ(run_command("--quiet " + c.args, out), c.status);
    EXPECT_EQ(out.read("stderr.txt"), "");
  }
}

// The report counts the program's resends, every one: past 32767 the
// program's own signed 16-bit counter wraps, and it keeps its behaviour
// (the warning from the 5555th resend to its 32767th, none after the wrap).
// Two forced resends, and a drive that damages every frame it can until the
// time limit: 39453; and longer, 76461, past the counter's 65535, where it is
// positive again and its warnings come back from its 5555th (71091 in all).
TEST(VulmPcCommand, ReportCountsEveryResend) {
  const struct {
    const char* faults;
    const char* keys;
    const char* timeout;
    int status;
    std::string resends;
    size_t warnings;
  } cases[] = {
      {"replies = [{ exchange = 400, reply = 1 }, { exchange = 900, reply = 1 }]",
       "2 y x@100000000", "200000000", 0, "2", 0},
      {"frame_error_rate = 1.0", "2 y", "22000", 124, "39453", 32767 - 5555 + 1},
      {"frame_error_rate = 1.0", "2 y", "40000", 124, "76461",
       (32767 - 5555 + 1) + (76461 - 71091 + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    TempDir out;
    out.write("noisy.toml", "[[device]]\nposition = 2\nkind = \"talmero\"\n[device.faults]\n" +
                                std::string(c.faults) + "\n");
    EXPECT_EQ(run_command("--quiet --dir " + std::string(VULM_SOURCE_DIR) + "/examples --machine " +
                              out.str() + "/noisy.toml --keys '" + c.keys + "' --timeout " +
                              c.timeout + " --report " + out.str() + "/r.json -- v106",
                          out),
              c.status);
    EXPECT_NE(out.read("r.json").find("\"resends\": " + c.resends + ",\n"), std::string::npos)
        << out.read("r.json");
    std::string printed = out.read("stdout.txt");
    size_t warnings = 0;
    for (size_t at = printed.find("Reached max resending error count"); at != std::string::npos;
         at = printed.find("Reached max resending error count", at + 1))
      ++warnings;
    EXPECT_EQ(warnings, c.warnings);
  }
}

// The time limit is reached at --timeout: a key due at that very
// millisecond is past it (124), one a millisecond earlier is taken.
TEST(VulmPcCommand, AKeyAtTheTimeLimitIsPastIt) {
  TempDir out;
  const std::string d = "--quiet --dir " + out.str() + " --keys x@5000 ";
  EXPECT_EQ(run_command(d + "--timeout 5000 -- v999", out), 124);
  EXPECT_EQ(run_command(d + "--timeout 5001 -- v999", out), 2);
  EXPECT_EQ(run_command(d + "--timeout 4999 -- v999", out), 124);
}

TEST(VulmPcCommand, VersionAndKeyTimesInTheHelp) {
  TempDir out;
  EXPECT_EQ(run_command("--version", out), 0);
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
  EXPECT_EQ(run_command("--dir " + d + " -- v106", out), 125);
  EXPECT_EQ(run_command("--dir " + d + " --keys x@9000 --timeout 100 -- v106", out), 124);
}

}  // namespace
