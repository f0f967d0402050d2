// SPDX-License-Identifier: GPL-2.0-or-later
// The drive's saved state through whole vulm-pc and vulm runs: kills at
// random instants of the commit, two runs at once on one folder, a full and a
// read-only file system, refused state files, the XDG rules.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
namespace fs = std::filesystem;

const std::string kVulmPc = std::string(VULM_BINARY_DIR) + "/vulm-pc";
const std::string kMkvrd = std::string(VULM_BINARY_DIR) + "/mkvrd";
constexpr int kImageBBytes = 8192;

int shell(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A folder with two firmware files of different images and versions, and a
// machine whose 16 MiB flash makes the commit the longest part of a run.
class StateRuns : public testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(VULM_SOURCE_DIR) / "examples/v106.vrd", dir_.path() / "v106.vrd");
    ASSERT_EQ(shell(kMkvrd + " unpack " + path("v106.vrd") + " -o " + path("a.bin")), 0);
    dir_.write("b.bin", std::string(kImageBBytes, '\xA5'));
    ASSERT_EQ(shell(kMkvrd + " pack " + path("b.bin") + " -o " + path("v107.vrd") +
                    " --version 1.07 --flash-id 0x5441 >/dev/null"),
              0);
    dir_.write("machine.toml",
               "[[device]]\nposition = 2\nkind = \"talmero\"\nversion = \"1.05\"\n"
               "flash_size = 16777216\n");
    image_a_ = dir_.read("a.bin");
  }

  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  // The command of one whole flash of version word v (v106 or v107).
  std::string flash_command(const std::string& state, const std::string& v) const {
    return kVulmPc + " --machine " + path("machine.toml") + " --dir " + dir_.str() + " --state " +
           state + " --keys '2 y x@100000000' --timeout 200000000 -- " + v;
  }

  // What the next run finds, checked to be a whole commit: "" (nothing
  // committed yet), "1.06" or "1.07"; or what is wrong.
  std::string settled_state(const std::string& state) const {
    if (shell(kVulmPc + " --machine " + path("machine.toml") + " --dir " + dir_.str() +
              " --state " + state + " --keys Esc -- v106 >/dev/null 2>&1") != 0)
      return "the next run did not start";
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(state)) names.insert(e.path().filename().string());
    std::string flash = read_file(fs::path(state) / "drive-2.flash");
    std::string record = read_file(fs::path(state) / "drive-2.json");
    if (names == std::set<std::string>{"drive-2.lock"}) return "";
    if (names != std::set<std::string>{"drive-2.flash", "drive-2.json", "drive-2.lock"})
      return "left behind: " + std::to_string(names.size()) + " files";
    if (record.size() < 44) return "record: " + record;
    std::string version = record.substr(12 + 29, 1) + "." + record.substr(12 + 30, 2);
    if (flash.size() != 16777216) return "flash of " + std::to_string(flash.size()) + " bytes";
    if (version == "1.06" && flash.compare(0, image_a_.size(), image_a_) == 0) return version;
    if (version == "1.07" && flash.compare(0, kImageBBytes, std::string(kImageBBytes, '\xA5')) == 0)
      return version;
    return "record " + version + " with another flash";
  }

  TempDir dir_;
  std::string image_a_;
};

TEST_F(StateRuns, AKillAtARandomInstantLeavesAWholeCommit) {
  std::string state = path("state");
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(shell(flash_command(state, "v106") + " >/dev/null 2>&1"), 0);
  auto one_run = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(settled_state(state), "1.06");

  std::mt19937 random(20261222);
  std::set<std::string> seen;
  int kills = 0;
  auto budget = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  // How long a run takes varies with the machine's load, so the kills go on
  // until enough of them cut a run short and both ends were seen, and the
  // range of instants follows the runs: wider after a kill, narrower after a
  // run that ended first, so it stays around a run's length (the commit).
  auto enough = [&](int runs) { return runs >= 30 && kills > 10 && seen.size() == 2; };
  double range_us =
      static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(one_run).count());
  for (int i = 0; i < 200 && !enough(i) && std::chrono::steady_clock::now() < budget; ++i) {
    std::string v = i % 2 == 0 ? "v107" : "v106";
    auto delay = std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(range_us))(random);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string command = "exec " + flash_command(state, v) + " >/dev/null 2>&1";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
      ++kills;
      range_us *= 1.1;
    } else {
      range_us *= 0.9;
    }
    std::string found = settled_state(state);
    ASSERT_TRUE(found == "1.06" || found == "1.07") << "after run " << i << ": " << found;
    seen.insert(found);
  }
  EXPECT_GT(kills, 10);
  EXPECT_EQ(seen.size(), 2u);  // some kills came after the commit, some before
}

// Two runs started together: the one that finds the drive held is refused
// at once (64, the holder named); the state is whole and the flash of a run
// that ended 0.
TEST_F(StateRuns, TwoRunsAtOnceOnOneFolderRefuseOneAndLeaveTheOtherWhole) {
  int refused = 0;
  for (int pair = 0; pair < 8; ++pair) {
    std::string state = path("state-" + std::to_string(pair));
    std::string script = "(" + flash_command(state, "v106") + " >/dev/null 2>" + state +
                         ".a.err; echo $? >" + state + ".a) & (" + flash_command(state, "v107") +
                         " >/dev/null 2>" + state + ".b.err; echo $? >" + state + ".b) & wait";
    ASSERT_EQ(shell(script), 0);
    std::set<std::string> done;
    for (const auto& [run, version] : {std::pair{".a", "1.06"}, std::pair{".b", "1.07"}}) {
      std::string status = read_file(state + run);
      if (status == "0\n") {
        done.insert(version);
        continue;
      }
      ++refused;
      EXPECT_EQ(status, "64\n") << "pair " << pair << run;
      EXPECT_NE(read_file(state + run + ".err").find(state + "/drive-2.lock: another run (PID "),
                std::string::npos)
          << read_file(state + run + ".err");
    }
    ASSERT_FALSE(done.empty()) << "pair " << pair << ": both refused";
    std::string found = settled_state(state);
    EXPECT_EQ(done.count(found), 1u) << "pair " << pair << ": " << found;
  }
  // The runs overlap nearly always; which one wins the lock is the system's.
  EXPECT_GT(refused, 0);
}

// A run holds its drive from start to end, so a second one (vulm-pc or
// vulm) is refused at once, naming the first by its process ID, whatever
// its own time limit; nothing of it runs. Once the first has ended the
// drive is free again.
TEST_F(StateRuns, ASecondRunIsRefusedAtOnceNamingTheHolder) {
  std::string state = path("state");
  std::string out = path("out");
  fs::create_directories(out);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Waits at the drive question on the real clock until it is ended.
    std::string command = "exec " + kVulmPc + " --machine " + path("machine.toml") +
                          " --clock real --state " + state +
                          " --keys Esc@60000 --timeout 120000 -- v106 >/dev/null 2>&1";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string pid = std::to_string(holder);
  const std::string lock = state + "/drive-2.lock";
  for (int i = 0; i < 1000 && read_file(lock) != pid + "\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(read_file(lock), pid + "\n") << "the holder never took the drive";

  const std::string says =
      lock + ": another run (PID " + pid + ") is using this drive's state; nothing ran\n";
  EXPECT_EQ(shell(flash_command(state, "v107") + " --report " + out + "/r.json --trace " + out +
                  "/t.trace >/dev/null 2>" + out + "/second.err"),
            64);
  EXPECT_EQ(read_file(out + "/second.err"), "vulm-pc: " + says);
  EXPECT_FALSE(fs::exists(out + "/r.json"));
  EXPECT_FALSE(fs::exists(out + "/t.trace"));
  EXPECT_EQ(shell("cd " + dir_.str() + " && VULM_STATE=" + state +
                  " VULM_MACHINE=" + path("machine.toml") + " " + VULM_BINARY_DIR +
                  "/vulm v106 </dev/null >" + out + "/vulm.out 2>" + out + "/vulm.err"),
            64);
  EXPECT_EQ(read_file(out + "/vulm.err"), "vulm: " + says);
  EXPECT_EQ(read_file(out + "/vulm.out"), "");

  kill(holder, SIGTERM);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_EQ(shell(flash_command(state, "v107") + " >/dev/null 2>&1"), 0);
  EXPECT_EQ(settled_state(state), "1.07");
}

TEST_F(StateRuns, RefusedStateFilesStopTheRunBeforeItStarts) {
  struct Case {
    const char* name;
    const char* file;
    void (*make)(const fs::path&);
    const char* says;
  };
  const Case cases[] = {
      {"empty record", "drive-2.json",
       [](const fs::path& p) { std::fclose(std::fopen(p.c_str(), "w")); },
       "not a valid record file: malformed JSON at byte 1"},
      {"fifo flash", "drive-2.flash", [](const fs::path& p) { mkfifo(p.c_str(), 0600); },
       "is a FIFO; a drive's state files must be regular files"},
      {"directory record", "drive-2.json", [](const fs::path& p) { fs::create_directory(p); },
       "is a directory"},
      // The first round's two: neither is taken (the flash would be cut at
      // the next commit, the record's last key would win).
      {"oversized flash", "drive-2.flash",
       [](const fs::path& p) {
         std::fclose(std::fopen(p.c_str(), "w"));
         fs::resize_file(p, 64u << 20);
       },
       "holds 67108864 bytes, but this drive's flash has 16777216 (flash_size)"},
      {"record with a key twice", "drive-2.json",
       [](const fs::path& p) {
         std::string digits(56, '0');
         std::FILE* f = std::fopen(p.c_str(), "w");
         std::fprintf(f, "{\"record\": \"%s\", \"record\": \"%s\"}\n", digits.c_str(),
                      digits.c_str());
         std::fclose(f);
       },
       "not a valid record file: duplicate key \"record\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string state = path(std::string("state-") + c.file + "-" + c.name[0]);
    fs::create_directories(state);
    c.make(fs::path(state) / c.file);
    // A FIFO that blocked would end in the time limit here, never hang the test.
    int status = shell("timeout 20 " + flash_command(state, "v106") + " --report " + state +
                       ".json >/dev/null 2>" + state + ".err");
    EXPECT_EQ(status, 64);
    EXPECT_NE(read_file(state + ".err").find(state + "/" + c.file + ": " + c.says),
              std::string::npos)
        << read_file(state + ".err");
    EXPECT_FALSE(fs::exists(state + ".json"));  // nothing ran
  }
}

// Mounts a tmpfs at the state folder in a mount namespace of its own (root
// or not), then runs the script there. False when this machine allows none.
bool in_mount_namespace(const std::string& script) {
  return shell("unshare -rm sh -c '" + script + "'") == 0;
}

TEST_F(StateRuns, AFullOrReadOnlyFileSystemIsAFailedCommitNotASuccess) {
  if (shell("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs " + dir_.str() + " && umount " +
            dir_.str() + "' 2>/dev/null") != 0)
    GTEST_SKIP() << "this machine lets no test mount a tmpfs (unshare -rm or mount refused)";
  std::string state = path("state");
  std::string out = path("out");
  fs::create_directories(state);
  fs::create_directories(out);
  std::string v106 = kVulmPc + " --dir " + dir_.str() + " --state " + state +
                     " --keys \"2 y x@100000000\" --timeout 200000000";
  std::string esc = kVulmPc + " --dir " + dir_.str() + " --state " + state + " --keys Esc";
  // Too small for the first flash: nothing saved, nothing left.
  ASSERT_TRUE(in_mount_namespace("mount -t tmpfs -o size=512k tmpfs " + state + " && " + v106 +
                                 " --report " + out + "/small.json -- v106 2>" + out +
                                 "/small.err; echo $? >" + out + "/small.status; ls -A " + state +
                                 " >" + out + "/small.ls"));
  EXPECT_EQ(read_file(out + "/small.status"), "74\n");
  EXPECT_NE(read_file(out + "/small.err")
                .find(state + "/drive-2.flash: cannot write it (No space left on device)"),
            std::string::npos)
      << read_file(out + "/small.err");
  EXPECT_NE(read_file(out + "/small.err")
                .find("vulm-pc: status 74: the drive's state could not be saved; the program "
                      "ended with status 0: flashed 1.06"),
            std::string::npos)
      << read_file(out + "/small.err");
  EXPECT_NE(read_file(out + "/small.json").find("\"committed\": false"), std::string::npos);
  EXPECT_EQ(read_file(out + "/small.ls"), "drive-2.lock\n");

  // One flash saved, then a disk filled up: the next commit fails whole and
  // the next run still finds the first one.
  ASSERT_TRUE(in_mount_namespace(
      "mount -t tmpfs -o size=3m tmpfs " + state + " && " + v106 + " -- v106 >/dev/null 2>&1; " +
      "dd if=/dev/zero of=" + state + "/filler bs=64k count=20 2>/dev/null; " + kVulmPc +
      " --dir " + dir_.str() + " --state " + state +
      " --keys \"2 y x@100000000\" --timeout 200000000 -- v107 2>" + out + "/full.err; echo $? >" +
      out + "/full.status; rm " + state + "/filler; " + esc + " --report " + out +
      "/after.json -- v106 >/dev/null 2>&1; cp " + state + "/drive-2.flash " + out +
      "/after.flash; ls -A " + state + " >" + out + "/full.ls"));
  EXPECT_EQ(read_file(out + "/full.status"), "74\n");
  EXPECT_NE(read_file(out + "/full.err").find("No space left on device"), std::string::npos)
      << read_file(out + "/full.err");
  EXPECT_NE(read_file(out + "/after.json").find("\"version\": \"1.06\""), std::string::npos);
  EXPECT_EQ(read_file(out + "/after.flash").compare(0, image_a_.size(), image_a_), 0);
  EXPECT_EQ(read_file(out + "/full.ls"), "drive-2.flash\ndrive-2.json\ndrive-2.lock\n");

  // A read-only state folder: refused before anything runs.
  ASSERT_TRUE(in_mount_namespace("mount -t tmpfs -o size=3m tmpfs " + state + " && " + esc +
                                 " -- v106 >/dev/null 2>&1; mount -o remount,ro " + state + " && " +
                                 esc + " -- v106 2>" + out + "/ro.err; echo $? >" + out +
                                 "/ro.status"));
  EXPECT_EQ(read_file(out + "/ro.status"), "64\n");
  EXPECT_NE(read_file(out + "/ro.err")
                .find(state + "/drive-2.lock: cannot open the lock (Read-only file system)"),
            std::string::npos)
      << read_file(out + "/ro.err");
}

// A state folder this user cannot create files in (mode 555, its lock
// already there): refused before anything runs (64), never found only at
// the commit after a whole flash. Root creates files anywhere, so as root
// (CI) the runs are made as nobody through setpriv; without setpriv, or
// where nobody cannot reach the programs, the test is skipped.
TEST_F(StateRuns, AFolderThisUserCannotCreateFilesInIsRefusedAtStart) {
  std::string as_user;  // the runs' command prefix
  if (geteuid() == 0) {
    if (shell("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "root, and no setpriv";
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
    if (shell(as_user + kVulmPc + " --version >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "nobody (uid 65534) cannot run " << kVulmPc;
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  }
  std::string state = path("state"), out = path("out");
  fs::create_directories(state);
  fs::create_directories(out);
  if (geteuid() == 0) {
    ASSERT_EQ(shell("chown 65534:65534 " + state + " " + out), 0);
  }
  // A first run makes the lock; then the folder takes no new file.
  ASSERT_EQ(shell(as_user + kVulmPc + " --machine " + path("machine.toml") + " --dir " +
                  dir_.str() + " --state " + state + " --keys Esc -- v106 >/dev/null 2>&1"),
            0);
  ASSERT_TRUE(fs::exists(state + "/drive-2.lock"));
  fs::permissions(state, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  int status = shell(as_user + flash_command(state, "v107") + " --report " + out +
                     "/r.json >/dev/null 2>" + out + "/err");
  fs::permissions(state, fs::perms::owner_all);
  EXPECT_EQ(status, 64);
  EXPECT_EQ(read_file(out + "/err"), "vulm-pc: " + state +
                                         ": this user cannot create files in the state folder "
                                         "(Permission denied)\n");
  EXPECT_FALSE(fs::exists(out + "/r.json"));  // nothing ran
  EXPECT_EQ(settled_state(state), "");
}

// State files a commit must replace but this user cannot (an immutable
// record, root's files in a sticky folder): refused at the start (64),
// before anything is sent, never found by a commit after a whole flash;
// the message says whose files and what to do, and the state stays whole.
// chattr +i and other users need root: as another user the test is
// skipped, as it is where chattr or setpriv is missing.
TEST_F(StateRuns, StateFilesThisUserCannotReplaceAreRefusedAtStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (chattr +i, files of another user)";
  const std::string state = path("state");
  ASSERT_EQ(shell(flash_command(state, "v106") + " >/dev/null 2>&1"), 0);
  const std::string err = path("err");

  if (shell("chattr +i " + state + "/drive-2.json 2>/dev/null") != 0) {
    std::printf("[  SKIPPED ] the immutable record: chattr +i is refused here\n");
  } else {
    int status = shell(flash_command(state, "v107") + " >/dev/null 2>" + err);
    shell("chattr -i " + state + "/drive-2.json");
    EXPECT_EQ(status, 64);
    EXPECT_EQ(read_file(err), "vulm-pc: " + state +
                                  "/drive-2.json: this user cannot replace it: it is immutable "
                                  "(chattr +i): no one can replace it; take the attribute off "
                                  "(chattr -i / -a), or keep the state in another folder; nothing "
                                  "ran\n");
    EXPECT_EQ(settled_state(state), "1.06");
  }

  if (shell("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
  fs::permissions(dir_.path(), fs::perms::all);
  if (shell(as_nobody + kVulmPc + " --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "nobody (uid 65534) cannot run " << kVulmPc;
  // A shared folder as /tmp is: root's files, a lock anyone may take.
  fs::permissions(state, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(
      state + "/drive-2.lock",
      fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
  const std::string sticky =
      ", and the state folder's sticky bit lets only that user, the folder's owner (uid 0 "
      "(root)) or root replace it; run as root on this state, or keep this user's state in a "
      "folder of its own";
  EXPECT_EQ(shell(as_nobody + flash_command(state, "v107") + " --report " + path("r.json") +
                  " >/dev/null 2>" + err),
            64);
  EXPECT_EQ(read_file(err), "vulm-pc: " + state +
                                "/drive-2.flash: this user cannot replace it: it belongs to uid 0 "
                                "(root)" +
                                sticky + "; nothing ran\n");
  EXPECT_FALSE(fs::exists(path("r.json")));

  // A commit of root's cut short: another user cannot finish it, and is
  // told whose it is; root's next run finishes it.
  std::string flash(16777216, '\xFF');
  flash.replace(0, kImageBBytes, std::string(kImageBBytes, '\xA5'));
  const std::string suffix = "0123456789abcdef";
  std::ofstream(state + "/drive-2.flash.tmp-" + suffix, std::ios::binary) << flash;
  std::ofstream(state + "/drive-2.json.tmp-" + suffix)
      << "{\"record\": \"" + std::string(29, '0') + "107" + std::string(24, '0') + "\"}\n";
  std::ofstream(state + "/drive-2.commit") << "{\"flash\": \"drive-2.flash.tmp-" + suffix +
                                                  "\", \"record\": \"drive-2.json.tmp-" + suffix +
                                                  "\"}\n";
  EXPECT_EQ(shell(as_nobody + flash_command(state, "v106") + " >/dev/null 2>" + err), 64);
  EXPECT_EQ(read_file(err), "vulm-pc: " + state +
                                "/drive-2.flash: cannot finish the interrupted commit (Operation "
                                "not permitted): it belongs to uid 0 (root)" +
                                sticky + "\n");
  EXPECT_EQ(settled_state(state), "1.07");
}

TEST(VulmState, ARelativeXdgStateHomeIsIgnored) {
  TempDir dir;
  fs::create_directories(dir.path() / "home");
  std::string run = "cd " + dir.str() + " && env -u VULM_STATE -u VULM_MACHINE HOME=" + dir.str() +
                    "/home XDG_STATE_HOME=" + "relative " + VULM_BINARY_DIR +
                    "/vulm v106 </dev/null >/dev/null 2>&1";
  shell(run);
  EXPECT_FALSE(fs::exists(dir.path() / "relative"));
  EXPECT_TRUE(fs::exists(dir.path() / "home/.local/state/vulm/drive-2.lock"));
  shell("cd " + dir.str() + " && env -u VULM_STATE -u VULM_MACHINE HOME=" + dir.str() +
        "/home XDG_STATE_HOME=" + dir.str() + "/xdg " + VULM_BINARY_DIR +
        "/vulm v106 </dev/null >/dev/null 2>&1");
  EXPECT_TRUE(fs::exists(dir.path() / "xdg/vulm/drive-2.lock"));
}

}  // namespace
