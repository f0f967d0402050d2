// SPDX-License-Identifier: GPL-2.0-or-later
// The fault soak: whole runs of vulm on a virtual PC whose TALMERO drive
// suffers a seeded mix of faults - damaged frames, forced replies, a loader
// that goes quiet, slow handshakes. Each run must end, before its time
// limit, with the status and the flash that the reply tables give for its
// faults. A failing seed prints its mix and leaves a folder to replay it
// with vulm-pc.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/soak/soak_case.h"
#include "tests/support/test_support.h"
#include "vpc/talmero/drive.h"

namespace {

using soak::SoakCase;
using testing_support::TempDir;

constexpr uint64_t kFirstSeed = 1;
// A run takes a few milliseconds; VULM_SOAK_SEEDS runs a longer soak by hand.
uint64_t seed_count() {
  const char* wanted = std::getenv("VULM_SOAK_SEEDS");
  return wanted != nullptr && std::atoi(wanted) > 0 ? static_cast<uint64_t>(std::atoi(wanted))
                                                    : 200;
}
const uint64_t kSeeds = seed_count();
// The first seeds that already meet every fault and every end.
constexpr uint64_t kCoveringSeeds = 40;

std::string key_script() {
  return "2 y x@" + std::to_string(soak::kLateKeyMs);
}

void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string flash_name() {
  return "drive-" + std::to_string(soak::kDrivePosition) + ".flash";
}

// The firmware file, the machine file and the drive's flash as the run found
// it, in dir; returns the vulm-pc words, run in dir, that replay the run.
std::string write_replay(const SoakCase& c, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "state");
  std::ofstream(dir / "v106.vrd", std::ios::binary) << c.file_text();
  std::ofstream(dir / "machine.toml") << c.machine_file();
  write_bytes(dir / "state" / flash_name(), c.flash_before);
  return "--machine machine.toml --dir . --state state --keys \"" + key_script() + "\" --timeout " +
         std::to_string(soak::kTimeoutMs) + " -- v106";
}

std::string replay_hint(const SoakCase& c) {
  std::filesystem::path dir =
      std::filesystem::current_path() / "soak-replay" / ("seed-" + std::to_string(c.seed));
  return "replay: cd " + dir.string() + " && vulm-pc " + write_replay(c, dir);
}

// "" when equal, else where the two first differ.
std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  if (got.size() != want.size())
    return "size " + std::to_string(got.size()) + ", expected " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return "first difference at offset " + std::to_string(i) + ": " + std::to_string(got[i]) +
             ", expected " + std::to_string(want[i]);
  return "";
}

// What the last screen must show for each end; "" when it does.
std::string end_screen_problem(const testing_support::RunResult& r, const soak::ExpectedEnd& e) {
  auto shows = [&](int row, int column, const std::string& text) {
    return r.text(row, column, column + static_cast<int>(text.size()) - 1) == text;
  };
  switch (e.status) {
    case 0:
      return shows(4, 21, "Done Programming") && shows(4, 47, "please REBOOT PC")
                 ? ""
                 : "no done screen";
    case 3:
      // The key stopped programming: the version box stays as it was drawn.
      return shows(5, 26, "Old version number") && shows(6, 26, "New version number  1.06")
                 ? ""
                 : "no version box";
    case 4:
      return shows(5, 30, "Not a TALMERO drive") ? "" : "no not-a-drive screen";
    default: {
      static const char* const kFatalTexts[] = {"!! Invalid Header !!", "!! Invalid Command !!",
                                                "!! Invalid Data Length !!",
                                                "!! Invalid Flash ID !!"};
      if (e.status != 5 || e.fatal_reply < 3 || e.fatal_reply > 6) return "no such end";
      const std::string text = kFatalTexts[e.fatal_reply - 3];
      return r.screen().find(text) != std::string::npos ? "" : "no \"" + text + "\"";
    }
  }
}

class Soak : public ::testing::TestWithParam<uint64_t> {};

TEST_P(Soak, EndsAsTheReplyTablesSay) {
  // Given a drive with this seed's faults, its flash holding an older pattern
  const SoakCase c = soak::make_case(GetParam());
  SCOPED_TRACE(c.describe());
  if (std::getenv("VULM_SOAK_VERBOSE")) std::cout << c.describe();
  TempDir dir;
  dir.write("v106.vrd", c.file_text());
  std::filesystem::create_directories(dir.path() / "state");
  write_bytes(dir.path() / "state" / flash_name(), c.flash_before);

  testing_support::Scenario s;
  for (vpc::DeviceConfig& d : s.machine.devices)
    if (d.position == soak::kDrivePosition) d = c.drive;
  s.words = {"v106"};
  s.keys = key_script();
  s.dir = dir.str();
  s.state_dir = (dir.path() / "state").string();
  s.timeout_ms = soak::kTimeoutMs;

  // When the operator picks it and confirms
  testing_support::RunResult r = testing_support::run(s);

  // Then the run ends on its own, as the faults decide
  const auto* drive = dynamic_cast<const vpc::TalmeroDrive*>(
      r.machine->channels[soak::kDrivePosition / 2].device(soak::kDrivePosition % 2));
  ASSERT_NE(drive, nullptr);
  const vpc::TalmeroLoader& loader = drive->loader();
  EXPECT_NE(r.outcome.end, vpc::EndKind::Timeout) << "after " << loader.exchanges() << " exchanges";
  EXPECT_NE(r.outcome.end, vpc::EndKind::KeyWait);
  EXPECT_EQ(r.outcome.status, c.expected.status);
  EXPECT_EQ(r.outcome.end, c.expected.status == 3 ? vpc::EndKind::Return : vpc::EndKind::Exit);

  // and the flash is the image only where the drive took a final frame
  EXPECT_EQ(first_difference(loader.flash(), c.expected_flash()), "");
  EXPECT_EQ(loader.committed(), c.expected.committed);
  EXPECT_EQ(loader.record().version(), c.expected.committed ? "1.06" : "1.05");
  if (c.expected.committed) {
    EXPECT_EQ(dir.read("state/" + flash_name()),
              std::string(loader.flash().begin(), loader.flash().end()));
  }
  if (c.expected.in_step) {
    uint64_t forced_resends = 0;
    for (const vpc::ForcedReply& f : c.drive.faults.replies)
      forced_resends += f.reply == 1 && f.exchange <= loader.exchanges();
    EXPECT_EQ(loader.resends(), forced_resends) << "the drive lost step with the PC";
  }
  if (c.expected.stop_exchange != 0) {
    EXPECT_EQ(loader.exchanges(), c.expected.stop_exchange) << "the loader went quiet there";
  }

  // and the screen shows the end the operator gets
  EXPECT_EQ(end_screen_problem(r, c.expected), "") << r.screen();

  if (std::getenv("VULM_SOAK_VERBOSE"))
    std::cout << "end: status " << r.outcome.status << " at " << r.machine->clock.now_ms()
              << " ms, " << loader.exchanges() << " exchanges, " << loader.resends()
              << " resends\n";
  if (HasFailure()) std::cout << replay_hint(c) << "\n";
}

INSTANTIATE_TEST_SUITE_P(Seeds, Soak, ::testing::Range(kFirstSeed, kFirstSeed + kSeeds),
                         [](const ::testing::TestParamInfo<uint64_t>& seed) {
                           return "seed_" + std::to_string(seed.param);
                         });

// The printed machine file is the mix the run had: vulm-pc replays it.
TEST(SoakMix, MachineFileReplaysTheDrive) {
  for (uint64_t seed = kFirstSeed; seed < kFirstSeed + kSeeds; ++seed) {
    const SoakCase c = soak::make_case(seed);
    SCOPED_TRACE(c.describe());
    vpc::MachineConfig m = vpc::parse_machine_toml(c.machine_file(), "soak.toml");
    const vpc::DeviceConfig* d = m.device_at(soak::kDrivePosition);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind, vpc::DeviceKind::Talmero);
    EXPECT_EQ(d->flash_size, c.drive.flash_size);
    EXPECT_EQ(d->ack_reads, c.drive.ack_reads);
    EXPECT_EQ(d->release_reads, c.drive.release_reads);
    EXPECT_EQ(d->page_program_us, c.drive.page_program_us);
    EXPECT_EQ(d->faults.seed, c.drive.faults.seed);
    EXPECT_EQ(d->faults.frame_error_rate, c.drive.faults.frame_error_rate);
    EXPECT_EQ(d->faults.stop_after_exchanges, c.drive.faults.stop_after_exchanges);
    ASSERT_EQ(d->faults.replies.size(), c.drive.faults.replies.size());
    for (size_t i = 0; i < d->faults.replies.size(); ++i) {
      EXPECT_EQ(d->faults.replies[i].exchange, c.drive.faults.replies[i].exchange);
      EXPECT_EQ(d->faults.replies[i].reply, c.drive.faults.replies[i].reply);
    }
    ASSERT_NE(m.device_at(0), nullptr);
    EXPECT_EQ(m.device_at(0)->kind, vpc::DeviceKind::Ata);
  }
}

// A failing seed's folder replays it: vulm-pc on the written files ends
// with the same status and leaves the same flash, for one seed of each end.
TEST(SoakMix, ReplayFolderEndsTheSameUnderVulmPc) {
  std::set<std::string> ends;
  for (uint64_t seed = kFirstSeed; seed < kFirstSeed + kCoveringSeeds && ends.size() < 5; ++seed) {
    const SoakCase c = soak::make_case(seed);
    std::string end = std::to_string(c.expected.status) +
                      (c.expected.flash == soak::FlashEnd::FirstPages ? " part" : "");
    if (!ends.insert(end).second) continue;
    SCOPED_TRACE(c.describe());
    TempDir dir;
    std::string words = write_replay(c, dir.path());
    std::string command =
        "cd '" + dir.str() + "' && '" + VULM_BINARY_DIR "/vulm-pc' " + words + " > /dev/null 2>&1";
    int result = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), c.expected.status) << end;
    std::string flash = dir.read("state/" + flash_name());
    std::vector<uint8_t> want = c.expected_flash();
    EXPECT_EQ(first_difference(std::vector<uint8_t>(flash.begin(), flash.end()), want), "") << end;
  }
  EXPECT_EQ(ends.size(), 5u) << "no seed for one of the ends 0, 0 part, 3, 4, 5";
}

// The first forty seeds already reach every kind of fault and every end, so
// that a change of the dice cannot quietly drop one, and a short soak
// (VULM_SOAK_SEEDS=40) still meets them all.
TEST(SoakMix, SeedsCoverEveryFaultAndEnd) {
  std::set<std::string> seen;
  for (uint64_t seed = kFirstSeed; seed < kFirstSeed + kCoveringSeeds; ++seed) {
    const SoakCase c = soak::make_case(seed);
    const vpc::DeviceFaults& f = c.drive.faults;
    seen.insert("status " + std::to_string(c.expected.status));
    if (f.frame_error_rate > 0) seen.insert("damage");
    if (c.drive.ack_reads > 0) seen.insert("ack delay");
    if (c.drive.release_reads > 0) seen.insert("release delay");
    if (c.drive.page_program_us > 0) seen.insert("page programming delay");
    if (c.expected.flash == soak::FlashEnd::FirstPages) seen.insert("part of the image");
    if (f.stop_after_exchanges != 0)
      seen.insert(f.stop_after_exchanges < soak::kQueryExchanges ? "dead in query"
                                                                 : "dead in programming");
    for (const vpc::ForcedReply& reply : f.replies) {
      bool query = reply.exchange <= soak::kQueryExchanges;
      int r = reply.reply;
      seen.insert(std::string(query ? "query " : "programming ") +
                  (r >= 10 ? "unknown" : std::to_string(r)));
    }
  }
  const char* const kWanted[] = {
      "status 0",
      "status 3",
      "status 4",
      "status 5",
      "damage",
      "ack delay",
      "release delay",
      "page programming delay",
      "dead in query",
      "dead in programming",
      "part of the image",
      "query unknown",
      "programming 0",
      "programming 1",
      "programming 2",
      "programming 3",
      "programming 4",
      "programming 5",
      "programming 6",
      "programming 7",
      "programming 8",
      "programming 9",
      "programming unknown",
  };
  for (const char* want : kWanted) EXPECT_TRUE(seen.count(want)) << want;
}

}  // namespace
