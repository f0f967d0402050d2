// SPDX-License-Identifier: GPL-2.0-or-later
// Nothing a run writes destroys what it reads, blocks it or kills it: an
// output path that is an input or a state file is refused before anything
// is opened, a FIFO without a reader is refused at once, a reader that goes
// away is an output failure (74) while the run goes on, and standard output
// is checked in every program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "host/render/psf_font.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
namespace fs = std::filesystem;

const std::string kBin = VULM_BINARY_DIR;
const std::string kVulmPc = kBin + "/vulm-pc";

struct Ran {
  int status;  // -1: ended by a signal
  std::string out, err;
};

// How a command's standard output is taken.
enum class Sink {
  File,        // a file, read back
  Full,        // /dev/full
  BrokenPipe,  // a pipe whose reading end is already closed
  Closed,      // no standard output at all
};

// Runs a shell command with standard input from /dev/null unless it says
// otherwise, and a hard time limit: a run that blocked fails, never hangs.
Ran run(const TempDir& dir, const std::string& command, Sink sink = Sink::File) {
  const std::string out = dir.str() + "/.out", err = dir.str() + "/.err";
  int pipe_ends[2] = {-1, -1};
  if (sink == Sink::BrokenPipe) {
    if (pipe(pipe_ends) != 0) return {-2, "", "pipe failed"};
    close(pipe_ends[0]);  // no reader anywhere
  }
  pid_t child = fork();
  if (child == 0) {
    int to = -1;
    if (sink == Sink::File) to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (sink == Sink::Full) to = open("/dev/full", O_WRONLY);
    if (sink == Sink::BrokenPipe) to = pipe_ends[1];
    if (to >= 0) dup2(to, STDOUT_FILENO);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, STDERR_FILENO);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    if (sink == Sink::Closed) close(STDOUT_FILENO);
    // The default SIGPIPE, as a shell gives it: the programs ignore it themselves.
    signal(SIGPIPE, SIG_DFL);
    std::string limited = "exec timeout -s KILL 60 sh -c '" + command + "'";
    execl("/bin/sh", "sh", "-c", limited.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pipe_ends[1] >= 0) close(pipe_ends[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          sink == Sink::File ? read_file(out) : std::string(), read_file(err)};
}

// A folder with the example firmware, a machine file, a fake DOS binary and
// a state folder holding a committed flash of 1.07.
class Outputs : public testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(VULM_SOURCE_DIR) / "examples/v106.vrd", dir_.path() / "v106.vrd");
    dir_.write("image.bin", std::string(4096, '\x5A'));
    ASSERT_EQ(run(dir_, kBin + "/mkvrd pack " + path("image.bin") + " -o " + path("v107.vrd") +
                            " --version 1.07 --flash-id 0x5441")
                  .status,
              0);
    dir_.write("m.toml", "[[device]]\nposition = 2\nkind = \"talmero\"\n");
    // A binary that never runs here, and a map that holds what the view reads.
    dir_.write("fake.com", std::string(16, '\x90'));
    dir_.write("fake.map", testing_support::view_map_text(16, 0x200));
    ASSERT_EQ(run(dir_, flash("v107")).status, 0);
    flash_before_ = read_file(path("state/drive-2.flash"));
    record_before_ = read_file(path("state/drive-2.json"));
    ASSERT_EQ(flash_before_.size(), 1048576u);
  }

  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  std::string flash(const std::string& version, const std::string& options = "") const {
    return kVulmPc + " --quiet --machine " + path("m.toml") + " --dir " + dir_.str() + " --state " +
           path("state") + " --keys \"2 y x@100000000\" --timeout 200000000 " + options + " -- " +
           version;
  }
  std::string esc() const {
    return kVulmPc + " --quiet --machine " + path("m.toml") + " --dir " + dir_.str() + " --state " +
           path("state") + " --keys Esc";
  }
  void expect_state_untouched() const {
    EXPECT_TRUE(read_file(path("state/drive-2.flash")) == flash_before_);
    EXPECT_EQ(read_file(path("state/drive-2.json")), record_before_);
  }

  TempDir dir_;
  std::string flash_before_, record_before_;
};

// The cases of the first round's report, and every other input: refused
// with 64 and both files named; nothing is opened for writing, so an output
// that was there keeps its bytes and the inputs and the state stay whole.
TEST_F(Outputs, AnOutputThatIsAnInputOrAStateFileIsRefusedBeforeAnythingIsOpened) {
  fs::create_directories(dir_.path() / "snaps");
  fs::create_symlink(path("v106.vrd"), path("snaps/001.screen"));
  fs::create_symlink(path("v106.vrd"), path("link.vrd"));
  fs::create_hard_link(path("m.toml"), path("hard.toml"));
  const std::string state = path("state");
  struct Case {
    std::string options;
    std::string says;
  };
  std::vector<Case> cases = {
      {"--report " + state + "/drive-2.json", "the report " + state +
                                                  "/drive-2.json: it is the drive's state file " +
                                                  state + "/drive-2.json"},
      {"--screen " + state + "/drive-2.flash", "the screen dump " + state +
                                                   "/drive-2.flash: it is the drive's state file " +
                                                   state + "/drive-2.flash"},
      {"--trace " + state + "/drive-2.lock", "the trace file " + state +
                                                 "/drive-2.lock: it is the drive's state file " +
                                                 state + "/drive-2.lock"},
      // Not there yet, but a commit's own name.
      {"--png " + state + "/drive-2.json.tmp-0123456789abcdef",
       "the picture " + state +
           "/drive-2.json.tmp-0123456789abcdef: it is the drive's state file " + state +
           "/drive-2.json.tmp-0123456789abcdef"},
      {"--report " + path("v106.vrd"),
       "the report " + path("v106.vrd") + ": it is the firmware file " + dir_.str() + "/v106.vrd"},
      {"--trace " + path("link.vrd"), "the trace file " + path("link.vrd") +
                                          ": it is the firmware file " + dir_.str() + "/v106.vrd"},
      {"--screen " + path("m.toml"),
       "the screen dump " + path("m.toml") + ": it is the machine file " + path("m.toml")},
      {"--report " + path("hard.toml"),
       "the report " + path("hard.toml") + ": it is the machine file " + path("m.toml")},
      {"--com " + path("fake.com") + " --report " + path("fake.com"),
       "the report " + path("fake.com") + ": it is the DOS binary " + path("fake.com")},
      {"--com " + path("fake.com") + " --trace " + path("fake.map"),
       "the trace file " + path("fake.map") + ": it is the DOS binary's map " + path("fake.map")},
      {"--report " + path("one.out") + " --trace " + path("one.out"),
       "the report " + path("one.out") + ": it is also the trace file " + path("one.out")},
      {"--snapshots " + path("snaps"), "the snapshots in " + path("snaps") + ": " + path("snaps") +
                                           "/001.screen is the firmware file " + dir_.str() +
                                           "/v106.vrd"},
  };
  if (std::string font = host::default_font_path(); fs::exists(font)) {
    fs::copy_file(font, path("font.psf"));
    cases.push_back(
        {"--png " + path("font.psf"),
         "the picture " + path("font.psf") + ": it is the picture's font " + path("font.psf")});
  }
  const std::string firmware = read_file(path("v106.vrd")), machine = read_file(path("m.toml"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    dir_.write("kept.screen", "an earlier dump");
    dir_.write("font-copy", read_file(path("font.psf")));
    const char* kept =
        c.options.find("--screen") == std::string::npos ? " --screen " : " --report ";
    Ran r = run(dir_, "VULM_FONT=" + path("font.psf") + " " + esc() + kept + path("kept.screen") +
                          " " + c.options + " -- v106");
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "vulm-pc: cannot write " + c.says + "\n");
    EXPECT_EQ(dir_.read("kept.screen"), "an earlier dump");
    EXPECT_EQ(read_file(path("v106.vrd")), firmware);
    EXPECT_EQ(read_file(path("m.toml")), machine);
    EXPECT_EQ(read_file(path("font.psf")), dir_.read("font-copy"));
    EXPECT_FALSE(fs::exists(path("one.out")));
    expect_state_untouched();
  }
  // Two outputs to one device are no clash: /dev/null takes both.
  EXPECT_EQ(run(dir_, esc() + " --report /dev/null --trace /dev/null -- v106").status, 0);
}

// Any two of the outputs on one path, whichever they are and wherever they
// stand in the list (next to each other too): refused with both named, the
// later one first, and nothing written.
TEST_F(Outputs, AnyTwoOutputsOnOnePathAreRefused) {
  const struct {
    const char* option;
    const char* what;
  } outputs[] = {{"--trace", "the trace file"},
                 {"--screen", "the screen dump"},
                 {"--png", "the picture"},
                 {"--report", "the report"}};
  const std::string one = path("one.out");
  for (size_t i = 0; i < std::size(outputs); ++i)
    for (size_t j = i + 1; j < std::size(outputs); ++j) {
      SCOPED_TRACE(std::string(outputs[i].option) + " " + outputs[j].option);
      Ran r = run(dir_, esc() + " " + outputs[j].option + " " + one + " " + outputs[i].option +
                            " " + one + " -- v106");
      EXPECT_EQ(r.status, 64);
      EXPECT_EQ(r.err, "vulm-pc: cannot write " + std::string(outputs[j].what) + " " + one +
                           ": it is also " + outputs[i].what + " " + one + "\n");
      EXPECT_FALSE(fs::exists(one));
    }
}

// The trace has a bound of its own: past it the trace ends with a line that
// says so, the run goes on to its end (the report and the state written),
// and vulm-pc ends with 74 naming the bound; the help states its default.
TEST_F(Outputs, ATraceThatReachesItsLimitEndsThereAndTheRunWith74) {
  const std::string trace = path("t.trace");
  Ran r = run(
      dir_, flash("v107", "--trace " + trace + " --trace-limit 100000 --report " + path("r.json")));
  EXPECT_EQ(r.status, 74);
  EXPECT_NE(r.err.find("vulm-pc: cannot write the trace file " + trace +
                       ": it reached its limit of 100000 bytes (--trace-limit), where it ends "
                       "before the run did\n"),
            std::string::npos)
      << r.err;
  const std::string text = read_file(trace);
  const std::string last = "# the trace ends here: it reached its limit of 100000 bytes\n";
  ASSERT_GT(text.size(), last.size());
  EXPECT_LE(text.size(), 100000 + last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  EXPECT_NE(read_file(path("r.json")).find("\"exit_status\": 0,"), std::string::npos);
  expect_state_untouched();  // the same 1.07 committed again, whole
  Ran help = run(dir_, kVulmPc + " --help");
  EXPECT_NE(help.out.find("--trace-limit BYTES=1073741824"), std::string::npos) << help.out;
}

// A snapshot is a file of the run's own naming: never written through a
// link left in the folder, nor onto anything that is not a regular file;
// such a snapshot is a failed output (74), and the run goes on.
TEST_F(Outputs, ASnapshotIsNeverWrittenThroughALinkOrOntoAnythingElse) {
  fs::create_directories(dir_.path() / "snaps");
  dir_.write("elsewhere", "another file");
  fs::create_symlink(path("elsewhere"), path("snaps/001.screen"));
  ASSERT_EQ(mkfifo(path("snaps/002.screen").c_str(), 0644), 0);
  const std::string snaps = path("snaps");
  Ran r = run(dir_, kVulmPc + " --quiet --machine " + path("m.toml") + " --dir " + dir_.str() +
                        " --snapshots " + snaps + " --keys \"F1 F2 Esc\" -- v106");
  EXPECT_EQ(r.status, 74);
  EXPECT_EQ(r.err, "vulm-pc: cannot write the snapshot " + snaps +
                       "/001.screen: a symbolic link is in the way (one is never written "
                       "through)\n");
  EXPECT_EQ(dir_.read("elsewhere"), "another file");
  EXPECT_TRUE(fs::is_symlink(path("snaps/001.screen")));
  EXPECT_EQ(fs::status(path("snaps/002.screen")).type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::exists(path("snaps/003.screen")));  // the run went on
}

// A signal that ends the host build's run takes its outputs away as a
// crashed run's are: those it made go (the snapshots and their folder
// too), one that was there is emptied; the process ends by the signal.
TEST_F(Outputs, ASignalTakesTheOutputsOfTheRunAway) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    dir_.write("old.screen", "an earlier dump");
    const std::string snaps = path("snaps");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      std::string command = "exec " + kVulmPc + " --machine " + path("m.toml") + " --dir " +
                            dir_.str() + " --clock real --timeout 60000 --keys x@60000" +
                            " --trace " + path("new.trace") + " --screen " + path("old.screen") +
                            " --snapshots " + snaps + " -- v106";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 1000 && !fs::exists(snaps + "/001.screen"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(snaps + "/001.screen"));
    kill(child, sig);
    // A hard time limit: a run that does not end fails, never hangs.
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(child, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (kill(child, 0) == 0 && waitpid(child, &status, WNOHANG) == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "vulm-pc did not end";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(fs::exists(path("new.trace")));
    EXPECT_FALSE(fs::exists(snaps));
    EXPECT_EQ(dir_.read("old.screen"), "");
  }
}

// A FIFO output with no reader is refused at once, before the run (64),
// or for a snapshot when it is due (74, the run goes on); one with a
// reader is written.
TEST_F(Outputs, AFifoWithoutAReaderIsRefusedAtOnceAndOneWithAReaderIsWritten) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  for (const char* option : {"--report", "--trace", "--screen"}) {
    SCOPED_TRACE(option);
    Ran r = run(dir_, esc() + " " + option + " " + path("fifo") + " -- v106");
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find(path("fifo") + ": a FIFO that no one reads (start its reader first)"),
              std::string::npos)
        << r.err;
  }
  fs::create_directories(dir_.path() / "snaps");
  ASSERT_EQ(mkfifo(path("snaps/001.screen").c_str(), 0600), 0);
  Ran snapshot = run(dir_, esc() + " --snapshots " + path("snaps") + " -- v106");
  EXPECT_EQ(snapshot.status, 74);
  EXPECT_EQ(snapshot.err, "vulm-pc: cannot write the snapshot " + path("snaps") +
                              "/001.screen: a FIFO that no one reads (start its reader first)\n");

  // The reader is there before the run starts: it holds the FIFO open
  // (read and write, so it never blocks) and reads up to the report's end.
  const std::string reader = "exec 3<>" + path("fifo") + "; ";
  Ran read = run(dir_, reader + "sed \"/^}$/q\" <&3 >" + path("got") + " & exec 3<&-; " + esc() +
                           " --report " + path("fifo") + " -- v106; s=$?; wait; exit $s");
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_NE(dir_.read("got").find("\"exit_status\": 0"), std::string::npos);
}

// A trace reader that goes away: the write fails (Broken pipe), the run
// goes on as scripted, the drive commits and the report says so; 74.
TEST_F(Outputs, AReaderThatGoesAwayIsAFailedOutputAndTheRunGoesOn) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // The reader holds the FIFO before the run starts, takes 100 bytes and goes.
  Ran r = run(dir_, "exec 3<>" + path("fifo") + "; head -c 100 <&3 >/dev/null & exec 3<&-; " +
                        flash("v106", "--trace " + path("fifo") + " --report " + path("r.json")));
  EXPECT_EQ(r.status, 74);
  EXPECT_EQ(r.err, "vulm-pc: cannot write the trace file " + path("fifo") + ": Broken pipe\n");
  EXPECT_NE(dir_.read("r.json").find("\"version\": \"1.06\", \"committed\": true"),
            std::string::npos)
      << dir_.read("r.json");
  EXPECT_EQ(read_file(path("state/drive-2.json")).substr(12 + 29, 3), "106");
}

// Standard output that cannot take the program's words (a full disk, a
// reader gone, none at all): every program ends with 74 and says so on
// standard error, whatever it did otherwise.
TEST_F(Outputs, StandardOutputThatFailsEndsEveryProgramWith74) {
  const std::string in_dir = "cd " + dir_.str() + " && ";
  const std::string vulm =
      "VULM_STATE=" + path("vulm-state") + " VULM_MACHINE=" + path("m.toml") + " " + kBin + "/vulm";
  const struct {
    const char* program;
    std::string command;
    int status;  // when standard output takes everything
  } cases[] = {
      // The first round's three, then the help texts.
      {"vulm-pc", kVulmPc + " --dir " + dir_.str() + " --keys x -- v999", 2},
      {"vulm", in_dir + "printf x | " + vulm + " v999", 2},
      {"mkvrd", kBin + "/mkvrd check " + path("v106.vrd"), 0},
      {"vulm-pc", kVulmPc + " --help", 0},
      {"vulm", vulm + " --help", 0},
      {"vulm-hw", kBin + "/vulm-hw --help", 0},
      {"mkvrd", kBin + "/mkvrd --help", 0},
      {"vulm-mkboot", kBin + "/vulm-mkboot --help", 0},
      // The versions: the system's own reason, never a stand-in for it.
      {"vulm-pc", kVulmPc + " --version", 0},
      {"vulm", vulm + " --version", 0},
      {"vulm-hw", kBin + "/vulm-hw --version", 0},
      {"mkvrd", kBin + "/mkvrd --version", 0},
      {"vulm-mkboot", kBin + "/vulm-mkboot --version", 0},
  };
  const struct {
    Sink sink;
    const char* cause;
  } sinks[] = {{Sink::Full, "No space left on device"},
               {Sink::BrokenPipe, "Broken pipe"},
               {Sink::Closed, "Bad file descriptor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Ran fine = run(dir_, c.command);
    EXPECT_EQ(fine.status, c.status) << fine.err;
    EXPECT_FALSE(fine.out.empty());
    for (const auto& s : sinks) {
      SCOPED_TRACE(s.cause);
      Ran r = run(dir_, c.command, s.sink);
      EXPECT_EQ(r.status, 74);
      // Said once, with its cause.
      const std::string says = std::string(c.program) + ": cannot write standard output: ";
      size_t at = r.err.find(says);
      EXPECT_EQ(r.err.substr(at == std::string::npos ? 0 : at, says.size() + strlen(s.cause) + 1),
                says + s.cause + "\n")
          << r.err;
      EXPECT_EQ(r.err.find(says, at + 1), std::string::npos) << r.err;
    }
  }
  // vulm-pc's end line gives the whole run's status and the program's.
  Ran r = run(dir_, kVulmPc + " --dir " + dir_.str() + " --keys x -- v999", Sink::Full);
  EXPECT_EQ(r.err,
            "vulm-pc: cannot write standard output: No space left on device\n"
            "vulm-pc: status 74: an output could not be written; the program ended with status 2: "
            "the program refused the firmware file (\"Error while opening file v999.vrd - will "
            "exit to DOS\"): nothing was read or sent\n");
}

}  // namespace
