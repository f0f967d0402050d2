// SPDX-License-Identifier: GPL-2.0-or-later
// The firmware file as the run sees it: its bytes fixed at the first open,
// whatever happens to the file on disk while the drive is programmed; and
// only regular files opened, a FIFO, device or directory refused at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "src/VKT_BFL1.h"
#include "src/firmware_check.h"
#include "tests/support/firmware_files.h"
#include "tests/support/programming_support.h"
#include "tests/support/test_support.h"
#include "vpc/talmero/drive.h"

namespace {

using testing_support::TempDir;

// Does something to the files at the first key wait (the drive question,
// after the file check and before the pre-pass), or once the programming
// loop has sent many pairs.
class ChangeMidRun : public vpc::FrontEnd {
 public:
  ChangeMidRun(bool at_question, std::function<void()> change)
      : at_question_(at_question), change_(std::move(change)) {}
  void waiting_for_key(vpc::Machine&) override {
    if (at_question_) change_once();
  }
  void poll(vpc::Machine& m) override {
    if (!at_question_ && m.port_writes > 6000) change_once();
  }
  bool done_ = false;

 private:
  void change_once() {
    if (!done_) change_();
    done_ = true;
  }
  bool at_question_;
  std::function<void()> change_;
};

TEST(FirmwareFileUnderChange, TheRunSendsTheBytesItChecked) {
  const std::vector<uint8_t> image = protocol_support::test_image(64 * 128, 7);
  const std::vector<uint8_t> other = protocol_support::test_image(64 * 128, 9);
  const struct {
    const char* name;
    std::function<void(const TempDir&)> change;
  } cases[] = {
      {"truncated to a few lines",
       [](const TempDir& d) { std::filesystem::resize_file(d.path() / "v106.vrd", 2000); }},
      {"emptied", [](const TempDir& d) { std::filesystem::resize_file(d.path() / "v106.vrd", 0); }},
      {"rewritten with another image",
       [&other](const TempDir& d) {
         TempDir scratch;
         std::string text = protocol_support::pack(scratch, other);
         std::ofstream(d.path() / "v106.vrd", std::ios::binary | std::ios::trunc) << text;
       }},
      {"removed", [](const TempDir& d) { std::filesystem::remove(d.path() / "v106.vrd"); }},
      {"replaced by a directory",
       [](const TempDir& d) {
         std::filesystem::remove(d.path() / "v106.vrd");
         std::filesystem::create_directory(d.path() / "v106.vrd");
       }},
  };
  for (const auto& c : cases)
    for (bool at_question : {false, true}) {
      TempDir dir;
      ASSERT_FALSE(protocol_support::pack(dir, image).empty());
      vpc::MachineConfig config = vpc::MachineConfig::default_machine();
      config.devices[1].flash_size = static_cast<uint32_t>(image.size());
      vpc::Machine m(config);
      for (const vpc::TimedKey& k : vpc::parse_key_script("2 y x@3000000")) m.keyboard.push(k);
      m.set_directory(dir.path());
      ChangeMidRun front_end(at_question, [&] { c.change(dir); });
      m.set_front_end(&front_end);
      host::RunOutcome outcome = host::run_program(m, {"v106"});
      const std::string name = std::string(c.name) + (at_question ? ", at the question" : "");
      EXPECT_TRUE(front_end.done_) << name << ": the change came too late to matter";
      EXPECT_EQ(outcome.status, 0) << name;
      const vpc::TalmeroDrive& drive = testing_support::talmero_drive(m);
      EXPECT_TRUE(drive.loader().committed()) << name;
      EXPECT_TRUE(std::equal(image.begin(), image.end(), drive.loader().flash().begin())) << name;
    }
}

TEST(FirmwareFileUnderChange, AChangeBetweenTheChecksIsNotSeenEither) {
  // The check and the pre-pass read the same bytes: a file that would be
  // refused on a second reading still gives the frames of the first.
  firmware_files::MachineInDir m;
  m.machine.keep_file_copies(true);
  m.dir.write("v106.vrd", firmware_files::valid_file());
  vulm::program_start();
  vulm::FirmwareProblem problem{0, nullptr};
  ASSERT_TRUE(vulm::check_firmware_file("v106.vrd", &problem));
  m.dir.write("v106.vrd", "lowercase\n");
  std::strcpy(vulm::firmware_name, "v106.vrd");
  vulm::checksum_prepass();
  EXPECT_EQ(std::string(vulm::HeaderBuf), firmware_files::kHeader + "\n");
  EXPECT_EQ(vulm::TotalDataCHKSUM,
            (firmware_files::kPage0Sum + firmware_files::kPage1Sum) & 0xFFFF);
  // After the run, the next one reads the file anew.
  vulm::close_all_streams();
  m.machine.close_all_files();
  EXPECT_FALSE(vulm::check_firmware_file("v106.vrd", &problem));
}

TEST(FirmwareFileKinds, OnlyRegularFilesOpenAndTheOthersAtOnce) {
  const struct {
    const char* name;
    std::function<bool(const std::filesystem::path&)> make;  // false: skip
    const char* says;
  } cases[] = {
      {"a directory",
       [](const std::filesystem::path& p) { return std::filesystem::create_directory(p); },
       "v106.vrd is a directory, not a regular file"},
      {"a FIFO with no writer (an open that would block for ever)",
       [](const std::filesystem::path& p) { return mkfifo(p.c_str(), 0600) == 0; },
       "v106.vrd is a FIFO, not a regular file"},
      {"a device",
       [](const std::filesystem::path& p) {
         std::error_code ec;
         std::filesystem::create_symlink("/dev/zero", p, ec);
         return !ec;
       },
       "v106.vrd is a device, not a regular file"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_TRUE(c.make(dir.path() / "v106.vrd")) << c.name;
    testing_support::Scenario s;
    s.words = {"v106"};
    s.dir = dir.str();
    s.keys = "x";
    s.trace = true;
    s.timeout_ms = 10000;
    auto r = testing_support::run(s);
    // The program's own answer to a file that does not open: its message,
    // one key, status 2; nothing else read or touched.
    EXPECT_EQ(r.outcome.status, 2) << c.name;
    EXPECT_EQ(r.machine->stdout_text, "\nError while opening file v106.vrd - will exit to DOS")
        << c.name;
    EXPECT_EQ(r.trace, "getch 78\nexit 2\n") << c.name;
    ASSERT_EQ(r.machine->refused_files.size(), 1u) << c.name;
    EXPECT_EQ(r.machine->refused_files[0], c.says) << c.name;
  }
}

TEST(FirmwareFileKinds, VulmPcSaysWhyOnStandardError) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "v106.vrd");
  std::string command = std::string(VULM_BINARY_DIR) + "/vulm-pc --dir " + dir.str() +
                        " --quiet --keys x -- v106 >/dev/null 2>" + dir.str() + "/err.txt";
  int raw = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
  EXPECT_EQ(dir.read("err.txt"), "virtual PC: v106.vrd is a directory, not a regular file\n");
}

}  // namespace
