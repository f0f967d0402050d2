// SPDX-License-Identifier: GPL-2.0-or-later
// Whole runs on the virtual PC with firmware packed by mkvrd: the drive's
// flash ends up equal to the image byte for byte and its record shows the
// file's version, also through a cable that damages frames; a second run
// sees the version the first one wrote; a drive that stops acknowledging
// leaves its flash as it was.
#include <gtest/gtest.h>

#include <fstream>

#include "host/run/report.h"
#include "host/view/run.h"
#include "src/VKT_BFL1.h"
#include "tests/support/programming_support.h"
#include "tests/support/test_support.h"
#include "tests/support/vpc/param_name.h"

namespace {

using protocol_support::pack;
using protocol_support::test_image;
using testing_support::drive_config;
using testing_support::run;
using testing_support::Scenario;
using testing_support::TempDir;

constexpr size_t kFlashSize = 1048576;

// A whole flash whose drive keeps its state in state.
Scenario flash_scenario(const TempDir& dir, const TempDir& state) {
  Scenario s = testing_support::flash_scenario(dir);
  s.state_dir = state.str();
  return s;
}

// The flash as the drive keeps it: the image from offset 0, erased after it.
std::string flashed(const std::vector<uint8_t>& image) {
  std::string f(image.begin(), image.end());
  f.resize(kFlashSize, '\xFF');
  return f;
}

std::string record_with_version(const std::string& digits) {
  return "{\"record\": \"" + std::string(29, '0') + digits + std::string(24, '0') + "\"}\n";
}

struct CableCase {
  const char* name;
  double frame_error_rate;
};

class EndToEnd : public ::testing::TestWithParam<CableCase> {};

TEST_P(EndToEnd, ThePackedImageEndsUpInTheFlashWithTheFilesVersion) {
  TempDir dir, state;
  // Not a whole number of pages: the last page line is shorter.
  std::vector<uint8_t> image = test_image(20000, 7);
  std::string file = pack(dir, image);
  ASSERT_FALSE(file.empty());
  Scenario s = flash_scenario(dir, state);
  drive_config(s).faults.frame_error_rate = GetParam().frame_error_rate;
  drive_config(s).faults.seed = 2024;
  auto r = run(s);

  EXPECT_EQ(r.outcome.status, 0);
  EXPECT_EQ(r.outcome.end, vpc::EndKind::Exit);
  EXPECT_TRUE(state.read("drive-2.flash") == flashed(image)) << "flash differs from the image";
  EXPECT_EQ(state.read("drive-2.json"), record_with_version("106"));

  std::vector<vpc::DriveSummary> drives = r.machine->drive_summaries();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].position, 2);
  EXPECT_EQ(drives[0].version, "1.06");
  EXPECT_TRUE(drives[0].committed);
  std::string report =
      host::report_json(*r.machine, r.outcome, host::host_program_view().resends());
  EXPECT_NE(report.find("\"version\": \"1.06\", \"committed\": true"), std::string::npos) << report;

  size_t lines = protocol_support::file_lines(file).size();
  if (GetParam().frame_error_rate == 0.0) {
    // 56 query frames, the header, every line, the checksum and final frames.
    EXPECT_EQ(drives[0].frames, 56 + 1 + lines + 2);
    EXPECT_EQ(drives[0].resends, 0u);
    EXPECT_EQ(vulm::ResendErrorCounter, 0);
  } else {
    // Every damaged frame of the programming phase was asked for again; the
    // drive also counts the damaged query frames, which the PC never resends.
    EXPECT_GT(vulm::ResendErrorCounter, static_cast<int>(lines / 10));
    EXPECT_GE(drives[0].resends, static_cast<uint64_t>(vulm::ResendErrorCounter));
    EXPECT_NE(report.find("\"resends\": " + std::to_string(drives[0].resends)), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cables, EndToEnd,
                         ::testing::Values(CableCase{"clean", 0.0}, CableCase{"damaging", 0.2}),
                         testing_support::ParamName());

TEST(EndToEndState, ASecondRunShowsTheVersionTheFirstOneWrote) {
  TempDir dir, state;
  ASSERT_FALSE(pack(dir, test_image(4096, 3)).empty());
  ASSERT_EQ(run(flash_scenario(dir, state)).outcome.status, 0);

  // The second run stops on an error at its first frame, so the version box
  // is still on the screen.
  Scenario again = flash_scenario(dir, state);
  drive_config(again).faults.replies = {{337, 4}};
  auto second = run(again);
  ASSERT_EQ(second.outcome.status, 5);
  EXPECT_EQ(second.text(5, 26, 49), "Old version number  1.06");
  EXPECT_EQ(second.text(6, 26, 49), "New version number  1.06");
}

TEST(EndToEndState, ADriveThatStopsAcknowledgingWaitsForAKeyAndKeepsItsFlash) {
  TempDir dir, state;
  std::vector<uint8_t> old_image = test_image(4096, 5);
  ASSERT_FALSE(pack(dir, old_image).empty());
  ASSERT_EQ(run(flash_scenario(dir, state)).outcome.status, 0);
  const std::string old_flash = state.read("drive-2.flash");
  ASSERT_EQ(old_flash, flashed(old_image));

  // A new image, version 1.07; the drive dies in the middle of the pages.
  TempDir newer;
  ASSERT_FALSE(pack(newer, test_image(4096, 9), "v107", "1.07").empty());
  Scenario s = flash_scenario(newer, state);
  s.words = {"v107"};
  s.keys = "2 y x@4000";
  s.trace = true;
  drive_config(s).faults.stop_after_exchanges = 336 + 3 + 3 + 6 + 3 + 40;
  auto r = run(s);

  EXPECT_EQ(r.outcome.status, 3);
  EXPECT_EQ(r.outcome.end, vpc::EndKind::Return);
  // The last exchange waited for bit 7 until the key came; 0x7F still went
  // out and the release wait ended at its first poll.
  protocol_support::Exchanges ex = protocol_support::read_exchanges(r.trace);
  ASSERT_FALSE(ex.list.empty());
  const protocol_support::Exchange& last = ex.list.back();
  EXPECT_GT(last.ack_polls, 100000);
  EXPECT_EQ(last.release_polls, 1);
  EXPECT_EQ(last.accesses, last.ack_polls + 6);  // 3 writes, 0x7F, 2 reads
  EXPECT_EQ(ex.list.size(), drive_config(s).faults.stop_after_exchanges + 1);

  EXPECT_TRUE(state.read("drive-2.flash") == old_flash) << "the flash changed";
  EXPECT_EQ(state.read("drive-2.json"), record_with_version("106"));
  std::vector<vpc::DriveSummary> drives = r.machine->drive_summaries();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_FALSE(drives[0].committed);
  EXPECT_EQ(drives[0].version, "1.06");
}

TEST(EndToEndHarness, VulmPcReportsTheDriveThroughAMachineFile) {
  TempDir dir, state;
  std::vector<uint8_t> image = test_image(3000, 11);
  ASSERT_FALSE(pack(dir, image).empty());
  dir.write("machine.toml",
            "[[device]]\nposition = 0\nkind = \"ata\"\n\n"
            "[[device]]\nposition = 2\nkind = \"talmero\"\nversion = \"1.05\"\n"
            "[device.faults]\nseed = 5\nframe_error_rate = 0.2\n");
  std::string command = std::string(VULM_BINARY_DIR) + "/vulm-pc --machine '" + dir.str() +
                        "/machine.toml' --dir '" + dir.str() + "' --state '" + state.str() +
                        "' --keys '2 y x@3000000' --report '" + dir.str() +
                        "/report.json' -- v106 > /dev/null";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string report = dir.read("report.json");
  EXPECT_NE(report.find("\"exit_status\": 0"), std::string::npos) << report;
  EXPECT_NE(report.find("{\"position\": 2, \"version\": \"1.06\", \"committed\": true"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("\"resends\": 0}"), std::string::npos) << "a damaging cable resends";
  EXPECT_TRUE(state.read("drive-2.flash") == flashed(image));
}

}  // namespace
