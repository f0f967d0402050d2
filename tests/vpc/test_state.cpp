// SPDX-License-Identifier: GPL-2.0-or-later
// The drive's saved state: what a state folder may hold, the record file's
// parser, and a commit that replaces flash and record together or not at
// all, whatever step fails or is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "tests/support/vpc/machine_support.h"
#include "tests/support/vpc/param_name.h"
#include "vpc/talmero/store.h"

namespace {

using testing_support::files_in;
using testing_support::StepProbe;
using testing_support::TempDir;
namespace fs = std::filesystem;

constexpr uint32_t kFlash = 200000;  // not a whole number of pages
const std::string kRecord106 = std::string(29, '0') + "106" + std::string(24, '0');

// The names of a commit file whose temporaries are of this drive's names,
// without its closing brace.
const std::string kCommitNames =
    "{\"flash\": \"drive-2.flash.tmp-0123456789abcdef\", "
    "\"record\": \"drive-2.json.tmp-0123456789abcdef\"";

std::string record_file(const std::string& digits) {
  return "{\"record\": \"" + digits + "\"}\n";
}

// What a new power-on of the drive finds.
struct Seen {
  std::string error;  // the StateError's message
  std::string version;
  std::vector<uint8_t> flash;
};

Seen power_on(const TempDir& dir, uint32_t size = kFlash) {
  Seen seen;
  try {
    vpc::TalmeroStore store(dir.str(), 2, size);
    if (store.stored_record()) seen.version = store.stored_record()->version();
    seen.flash.resize(size);
    store.read(0, seen.flash.data(), size);
  } catch (const vpc::StateError& e) {
    seen.error = e.what();
  }
  return seen;
}

const std::set<std::string> kSettled = {"drive-2.flash", "drive-2.json", "drive-2.lock"};

// Flash of one byte value throughout, with the version's record.
struct Image {
  uint8_t fill;
  uint16_t version_bcd;
};

vpc::VersionRecord record_of(uint16_t bcd) {
  vpc::VersionRecord r;
  r.set_version_bcd(bcd);
  return r;
}

std::string save(vpc::TalmeroStore& store, Image image) {
  vpc::FlashPages flash(kFlash, nullptr, &store);
  std::vector<uint8_t> bytes(kFlash, image.fill);
  flash.write(0, bytes.data(), bytes.size());
  return store.save(flash, record_of(image.version_bcd));
}

bool holds(const Seen& seen, Image image) {
  return seen.error.empty() && seen.flash == std::vector<uint8_t>(kFlash, image.fill) &&
         seen.version == record_of(image.version_bcd).version();
}

const Image kOld{0x11, 0x0106};
const Image kNew{0x22, 0x0107};

// The steps of one clean commit, by name, in order: a drive's first, or
// one after an earlier commit (which keeps the old flash until it is whole).
std::vector<std::string> commit_steps(bool after_a_commit = true) {
  TempDir dir;
  StepProbe probe;
  vpc::TalmeroStore store(dir.str(), 2, kFlash, &probe);
  if (after_a_commit) {
    EXPECT_EQ(save(store, kOld), "");
  }
  std::vector<std::string> steps;
  probe.on_step = [&](const char* step) {
    steps.push_back(step);
    return 0;
  };
  EXPECT_EQ(save(store, kNew), "");
  return steps;
}

size_t commit_point(const std::vector<std::string>& steps) {
  for (size_t i = 0; i < steps.size(); ++i)
    if (steps[i] == "commit") return i;
  return steps.size();
}

// ---- What a state folder may hold -------------------------------------------------------

struct BadState {
  const char* name;
  const char* file;  // in the folder
  std::string content;
  const char* says;
};

class RefusedState : public testing::TestWithParam<BadState> {};

TEST_P(RefusedState, IsRefusedWithTheFileNamedAndNothingReplaced) {
  const BadState& c = GetParam();
  TempDir dir;
  dir.write(c.file, c.content);
  Seen seen = power_on(dir);
  EXPECT_NE(seen.error.find((dir.path() / c.file).string()), std::string::npos) << seen.error;
  EXPECT_NE(seen.error.find(c.says), std::string::npos) << seen.error;
  EXPECT_EQ(dir.read(c.file), c.content);  // refused, not silently replaced
}

INSTANTIATE_TEST_SUITE_P(
    RecordFiles, RefusedState,
    testing::Values(
        BadState{"empty", "drive-2.json", "", "malformed JSON at byte 1"},
        BadState{"cut_short", "drive-2.json", "{\"record\": \"0000", "malformed JSON"},
        BadState{"huge_number", "drive-2.json", "{\"record\": 1e999}", "number out of range"},
        BadState{"huge_integer", "drive-2.json", "{\"record\": 99999999999999999999999}",
                 "\"record\" is not a string"},
        BadState{"number", "drive-2.json", "{\"record\": 106}", "\"record\" is not a string"},
        BadState{"invalid_utf8", "drive-2.json", "{\"record\": \"\xC3\x28\"}",
                 "invalid UTF-8 at byte 13"},
        BadState{"surrogate", "drive-2.json", "{\"record\": \"\xED\xA0\x80\"}", "invalid UTF-8"},
        BadState{"array", "drive-2.json", "[\"" + kRecord106 + "\"]", "not a JSON object"},
        BadState{"no_record", "drive-2.json", "{}", "no \"record\""},
        BadState{"unknown_key", "drive-2.json",
                 "{\"record\": \"" + kRecord106 + "\", \"flash\": 1}", "unknown key \"flash\""},
        BadState{"short_digits", "drive-2.json", record_file(kRecord106.substr(1)),
                 "not 56 hex digits"},
        BadState{"not_hex", "drive-2.json", record_file(kRecord106.substr(1) + "g"),
                 "not 56 hex digits"},
        BadState{"too_large", "drive-2.json", std::string(70000, ' '), "larger than 65536 bytes"},
        // The library alone would let the last one win.
        BadState{"duplicate_key", "drive-2.json",
                 "{\"record\": \"" + kRecord106 + "\", \"record\": \"" + kRecord106 + "\"}",
                 "duplicate key \"record\""},
        BadState{"foreign_commit", "drive-2.commit", "{\"flash\": \"/etc/passwd\", \"record\": 1}",
                 "not a commit file"},
        BadState{"commit_with_a_key_more", "drive-2.commit", kCommitNames + ", \"more\": 1}",
                 "not a commit file"},
        BadState{"commit_with_a_key_twice", "drive-2.commit",
                 kCommitNames + ", \"flash\": \"drive-2.flash.tmp-fedcba9876543210\"}",
                 "not a commit file"}),
    testing_support::ParamName());

TEST(StateFiles, OnlyRegularFilesAreOpenedAndNoneBlocks) {
  alarm(20);  // a FIFO opened for reading would block: end the test rather than hang
  struct Kind {
    const char* name;
    void (*make)(const fs::path&);
    const char* says;
  };
  const Kind kinds[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, "is a directory"},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is a FIFO"},
      {"symlink", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "is a symbolic link"},
  };
  for (const char* file : {"drive-2.flash", "drive-2.json", "drive-2.lock"}) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(file) + " as " + kind.name);
      TempDir dir;
      kind.make(dir.path() / file);
      Seen seen = power_on(dir);
      EXPECT_NE(seen.error.find((dir.path() / file).string()), std::string::npos) << seen.error;
      if (std::string(file) != "drive-2.lock" || std::string(kind.name) == "symlink") {
        EXPECT_NE(seen.error.find(kind.says), std::string::npos) << seen.error;
      }
    }
  }
  alarm(0);
}

TEST(StateFiles, AFlashFileIsExactlyTheFlashOrRefusedWithBothSizes) {
  TempDir dir;
  dir.write("drive-2.flash", std::string("\x01\x02\x03", 3));
  Seen seen = power_on(dir, 3);
  EXPECT_EQ(seen.error, "");
  EXPECT_EQ(seen.flash, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(seen.version, "");  // no record file: the machine file's version
  const std::string file = (dir.path() / "drive-2.flash").string();
  // Shorter and longer (a flash that a commit would cut) alike.
  EXPECT_EQ(power_on(dir, 5).error,
            file + ": holds 3 bytes, but this drive's flash has 5 (flash_size)");
  EXPECT_EQ(power_on(dir, 2).error,
            file + ": holds 3 bytes, but this drive's flash has 2 (flash_size)");
  EXPECT_EQ(dir.read("drive-2.flash"), std::string("\x01\x02\x03", 3));
  TempDir none;
  EXPECT_EQ(power_on(none, 4).flash, std::vector<uint8_t>(4, 0xFF));  // no file: erased
}

// ---- The record file and the JSON layout ---------------------------------------------------

TEST(StateJson, RecordFileIsWrittenExactlyAsBeforeAndReadBack) {
  vpc::VersionRecord r = record_of(0x0106);
  EXPECT_EQ(vpc::record_json(r), record_file(kRecord106));
  EXPECT_EQ(vpc::parse_record_json(vpc::record_json(r)), r);
}

TEST(StateJson, DocumentsKeepTheirLayoutAndEscapeEveryString) {
  vpc::OrderedJson doc = {
      {"n", 1},
      {"text", "quote \" back \\ newline \n bell \x07 bad \xFF end"},
      {"list", vpc::OrderedJson::array({{{"a", 1}, {"b", true}}, {{"a", 2}, {"b", false}}})},
      {"empty", vpc::OrderedJson::array()}};
  EXPECT_EQ(vpc::json_document(doc),
            "{\n"
            "  \"n\": 1,\n"
            "  \"text\": \"quote \\\" back \\\\ newline \\n bell \\u0007 bad \xEF\xBF\xBD end\",\n"
            "  \"list\": [\n"
            "    {\"a\": 1, \"b\": true},\n"
            "    {\"a\": 2, \"b\": false}\n"
            "  ],\n"
            "  \"empty\": []\n"
            "}\n");
}

TEST(StateJson, Utf8CheckFindsTheFirstBadByte) {
  struct Case {
    std::string text;
    size_t bad;
  };
  const size_t kNone = std::string::npos;
  for (const Case& c :
       {Case{"plain", kNone}, Case{"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", kNone},
        Case{"ab\x80", 2}, Case{"\xC0\xAF", 0}, Case{"x\xE0\x80\xAF", 1}, Case{"\xED\xB0\x80", 0},
        Case{"\xF4\x90\x80\x80", 0}, Case{"\xE2\x82", 0}, Case{"\xF5\x80\x80\x80", 0}})
    EXPECT_EQ(vpc::first_invalid_utf8(c.text), c.bad) << c.text;
}

// ---- The commit ------------------------------------------------------------------------

TEST(StateCommit, ReplacesBothFilesAndLeavesOnlyTheStateAndItsLock) {
  TempDir dir;
  {
    vpc::TalmeroStore store(dir.str(), 2, kFlash);
    ASSERT_EQ(save(store, kOld), "");
    ASSERT_EQ(save(store, kNew), "");  // a second commit in one run
  }
  EXPECT_TRUE(holds(power_on(dir), kNew));
  EXPECT_EQ(files_in(dir), kSettled);
  EXPECT_EQ(dir.read("drive-2.json"), vpc::record_json(record_of(0x0107)));
}

// A commit that fails, at whatever step, is reported and leaves the state
// as it found it: before its commit point by never making it, after it by
// undoing it (the old flash put back under its name, the commit file taken
// away), so that the failure a run reports is never followed by the new
// version at the next power-on. The same for a drive's first commit, where
// "as before" is no state at all.
TEST(StateCommit, AFailureAtAnyStepIsReportedAndLeavesTheStateOfBefore) {
  for (bool first_commit : {false, true}) {
    std::vector<std::string> steps = commit_steps(!first_commit);
    size_t point = commit_point(steps);
    ASSERT_LT(point, steps.size());
    for (size_t fail_at = 0; fail_at < steps.size(); ++fail_at) {
      SCOPED_TRACE((first_commit ? "first commit, step " : "step ") + std::to_string(fail_at) +
                   " (" + steps[fail_at] + ")");
      TempDir dir;
      std::string error;
      {
        StepProbe probe;
        vpc::TalmeroStore store(dir.str(), 2, kFlash, &probe);
        if (!first_commit) {
          ASSERT_EQ(save(store, kOld), "");
        }
        size_t step = 0;
        probe.on_step = [&](const char*) { return step++ == fail_at ? ENOSPC : 0; };
        error = save(store, kNew);
      }
      EXPECT_NE(error.find(dir.str() + "/drive-2."), std::string::npos) << error;
      EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
      if (fail_at > point) {
        EXPECT_NE(error.find("; the commit was undone: the drive's state stays as it was"),
                  std::string::npos)
            << error;
      }
      Seen seen = power_on(dir);
      if (first_commit) {
        EXPECT_EQ(seen.version, "") << seen.error;
        EXPECT_EQ(files_in(dir), std::set<std::string>{"drive-2.lock"});
      } else {
        EXPECT_TRUE(holds(seen, kOld)) << seen.error << " " << seen.version;
        EXPECT_EQ(files_in(dir), kSettled);
      }
    }
  }
}

// A state file that became one this user cannot replace during the run (an
// attribute set meanwhile) is found before the commit is made: the run
// reports it and the state stays as it was. chattr +i needs root: skipped
// otherwise, and where the file system refuses it.
TEST(StateCommit, AFileThatCannotBeReplacedAnyMoreIsFoundBeforeTheCommit) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (chattr +i)";
  TempDir dir;
  std::string error;
  {
    vpc::TalmeroStore store(dir.str(), 2, kFlash);
    ASSERT_EQ(save(store, kOld), "");
    const std::string record = dir.str() + "/drive-2.json";
    if (std::system(("chattr +i " + record + " 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "chattr +i is refused here";
    error = save(store, kNew);
    EXPECT_EQ(std::system(("chattr -i " + record).c_str()), 0);
  }
  EXPECT_EQ(error,
            dir.str() +
                "/drive-2.json: this user cannot replace it: it is immutable (chattr +i): no "
                "one can replace it; take the attribute off (chattr -i / -a), or keep the "
                "state in another folder; the drive's state stays as it was");
  EXPECT_TRUE(holds(power_on(dir), kOld));
  EXPECT_EQ(files_in(dir), kSettled);
}

TEST(StateCommit, AKillAtAnyStepLeavesOldOrNewAndTheNextPowerOnFinishesIt) {
  std::vector<std::string> steps = commit_steps();
  size_t point = commit_point(steps);
  for (size_t kill_at = 0; kill_at < steps.size(); ++kill_at) {
    SCOPED_TRACE("step " + std::to_string(kill_at) + " (" + steps[kill_at] + ")");
    TempDir dir;
    {
      vpc::TalmeroStore store(dir.str(), 2, kFlash);
      ASSERT_EQ(save(store, kOld), "");
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(20);
      StepProbe probe;
      vpc::TalmeroStore store(dir.str(), 2, kFlash, &probe);
      size_t step = 0;
      probe.on_step = [&](const char*) {
        if (step++ == kill_at) raise(SIGKILL);
        return 0;
      };
      save(store, kNew);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    Seen seen = power_on(dir);
    EXPECT_TRUE(holds(seen, kill_at <= point ? kOld : kNew)) << seen.error << " " << seen.version;
    EXPECT_EQ(files_in(dir), kSettled);
  }
}

TEST(StateCommit, NeverFollowsOrRemovesAnythingButItsOwnFiles) {
  TempDir dir;
  TempDir elsewhere;
  elsewhere.write("victim", "precious");
  fs::path victim = elsewhere.path() / "victim";
  // The old fixed temporary name, and one shaped like ours, both symlinks;
  // and a file of ours in an upper-case spelling, which is not ours.
  fs::create_symlink(victim, dir.path() / "drive-2.flash.tmp");
  fs::create_symlink(victim, dir.path() / "drive-2.json.tmp-0123456789abcdef");
  dir.write("drive-2.flash.tmp-0123456789ABCDEF", "someone's");
  {
    vpc::TalmeroStore store(dir.str(), 2, kFlash);
    ASSERT_EQ(save(store, kNew), "");
  }
  EXPECT_TRUE(holds(power_on(dir), kNew));
  EXPECT_EQ(testing_support::read_file(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "drive-2.flash.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "drive-2.json.tmp-0123456789abcdef"));
  EXPECT_EQ(dir.read("drive-2.flash.tmp-0123456789ABCDEF"), "someone's");
}

TEST(StateLock, OneStoreOwnsADriveForItsWholeLifeAndASecondIsRefusedNamingIt) {
  TempDir dir;
  std::optional<vpc::TalmeroStore> first;
  first.emplace(dir.str(), 2, kFlash);
  ASSERT_EQ(save(*first, kOld), "");  // after its commit as before it
  const std::string refused = (dir.path() / "drive-2.lock").string() + ": another run (PID " +
                              std::to_string(getpid()) +
                              ") is using this drive's state; nothing ran";
  EXPECT_EQ(power_on(dir).error, refused);
  // Another drive of the same folder is not held.
  EXPECT_NO_THROW(vpc::TalmeroStore(dir.str(), 3, kFlash));
  first.reset();
  EXPECT_TRUE(holds(power_on(dir), kOld));
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"drive-2.flash", "drive-2.json", "drive-2.lock",
                                                  "drive-3.lock"}));
}

TEST(StateFlash, PagesAreMadeOnlyWhereWrittenAndReadThroughElsewhere) {
  TempDir dir;
  dir.write("drive-2.flash", std::string(70000, '\x42'));
  fs::resize_file(dir.path() / "drive-2.flash", 64u << 20);  // the rest reads as the file's zeros
  vpc::TalmeroStore store(dir.str(), 2, 64u << 20);
  vpc::FlashPages flash(64u << 20, nullptr, &store);
  vpc::FlashPages staging(64u << 20, &flash, nullptr);
  EXPECT_EQ(flash.pages_made() + staging.pages_made(), 0u);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  staging.write(vpc::FlashPages::kPageBytes - 2, bytes, 4);  // across a page boundary
  EXPECT_EQ(staging.pages_made(), 2u);
  uint8_t seen[6];
  staging.read(vpc::FlashPages::kPageBytes - 3, seen, 6);
  EXPECT_EQ(std::vector<uint8_t>(seen, seen + 6), (std::vector<uint8_t>{0x42, 1, 2, 3, 4, 0x42}));
  flash.read(vpc::FlashPages::kPageBytes - 3, seen, 6);
  EXPECT_EQ(std::vector<uint8_t>(seen, seen + 6), std::vector<uint8_t>(6, 0x42));
  flash.take_written(staging);
  EXPECT_EQ(flash.pages_made(), 2u);
  EXPECT_EQ(staging.pages_made(), 0u);
  flash.read(70000 - 1, seen, 2);  // the file's bytes, where none was written
  EXPECT_EQ(std::vector<uint8_t>(seen, seen + 2), (std::vector<uint8_t>{0x42, 0x00}));
}

}  // namespace
