// SPDX-License-Identifier: GPL-2.0-or-later
// Every empty-bus variant ends. A real PC's empty bus is not one thing: a
// channel without devices floats (0xFF), reads 0x7F where a pull-down holds
// DD7 low, or 0x00 where the controller answers for it; a missing device
// beside a present one reads the 0x00 and latched registers the present one
// answers for it, or a mirror of the present one. Whichever it is and
// wherever it is chosen, in both layouts, the run ends with the not-a-drive
// screen and status 4 through the version query's poll bounds, never a
// hang: on the host build and as vulm.com on the virtual PC's CPU.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/run/harness.h"
#include "tests/support/screens_diff.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

struct Variant {
  const char* name;
  const char* bus;  // the chosen position's [[channel]] keys
  bool partner;     // a TALMERO drive at the other position of the channel
  bool phantom;     // the probe sees the partner's packet signature there
};

const Variant kVariants[] = {
    {"floating_ff", "empty_bus = 0xFF\n", false, false},
    {"dd7_pulled_low_7f", "empty_bus = 0x7F\n", false, false},
    {"controller_answers_00", "empty_bus = 0x00\n", false, false},
    {"missing_reads_00", "absent_device = \"zero\"\n", true, false},
    {"missing_floats", "absent_device = \"float\"\n", true, false},
    {"missing_mirrors_its_partner", "absent_device = \"mirror\"\n", true, true},
};

constexpr const char* kChannels[4] = {"primary", "secondary", "tertiary", "quaternary"};
const char* const kNames[8] = {"Primary Master",  "Primary Slave", "Secondary Master",
                               "Secondary Slave", "3rd Master",    "3rd Slave",
                               "4th Master",      "4th Slave"};
// The version query's bound: 65535 polls without an acknowledgement in all,
// or 65535 in one release wait.
constexpr uint64_t kWatchPolls = 65535;
// Every other read of a run: the probe's (at most 4 a position here: no busy
// time), the link check's 50 status looks, the exchanges' other reads.
constexpr uint64_t kOtherReads = 8 * 4 + 50 + 64;

struct Case {
  const Variant* variant;
  int position;
  bool diagnostic;
  bool binary;
};

std::string machine_file(const Case& c) {
  std::ostringstream m;
  // The rest of the PC as usual: a disk on the primary channel unless that is
  // the channel under test.
  if (c.position / 2 != 0) m << "[[device]]\nposition = 0\nkind = \"ata\"\n";
  if (c.variant->partner)
    m << "[[device]]\nposition = " << (c.position ^ 1) << "\nkind = \"talmero\"\n";
  m << "[[channel]]\nchannel = \"" << kChannels[c.position / 2] << "\"\n" << c.variant->bus;
  return m.str();
}

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

uint64_t report_number(const std::string& report, const std::string& key) {
  size_t at = report.find("\"" + key + "\": ");
  if (at == std::string::npos) return 0;
  return std::stoull(report.substr(at + key.size() + 4));
}

class EmptyBus : public ::testing::TestWithParam<Case> {};

TEST_P(EmptyBus, EndsWithTheNotADriveScreenAndStatus4) {
  const Case& c = GetParam();
  if (c.binary) {
    ASSERT_TRUE(fs::exists(VULM_COM))
        << VULM_COM << " is missing: cmake --preset dos && cmake --build --preset dos";
  }
  TempDir dir;
  dir.write("machine.toml", machine_file(c));
  fs::copy_file(fs::path(VULM_SOURCE_DIR) / "examples" / "v106.vrd", dir.path() / "v106.vrd");
  host::HarnessOptions o;
  o.machine_file = (dir.path() / "machine.toml").string();
  o.keys = std::to_string(c.position) + " y x@100000";
  o.dir = dir.str();
  o.screen_file = (dir.path() / "last.screen").string();
  o.snapshots_dir = (dir.path() / "snapshots").string();
  o.report_file = (dir.path() / "run.json").string();
  o.timeout_ms = 600000;
  o.quiet = true;
  o.words = {"v106"};
  if (c.diagnostic) o.words.push_back("dbg");
  if (c.binary) o.com_file = VULM_COM;

  EXPECT_EQ(host::run_harness(o), 4) << machine_file(c);
  const std::string report = read_text(o.report_file);
  EXPECT_NE(report.find("\"end\": \"exit\""), std::string::npos) << report;
  EXPECT_EQ(screens_testing::screen_diff(screens_testing::golden_screen("not_a_drive"),
                                         read_text(o.screen_file)),
            "");
  // Ended by the watch's bound, not by the key (which comes at 100 s) or the
  // time limit.
  uint64_t reads = report_number(report, "port_reads");
  EXPECT_GT(reads, kWatchPolls) << report;
  EXPECT_LE(reads, kWatchPolls + kOtherReads) << report;
  // What the probe made of the position (the drive question's screen).
  std::string question = read_text(dir.path() / "snapshots" / "001.screen");
  std::istringstream rows(question);
  std::string row;
  for (int r = 0; r < 10 + c.position && std::getline(rows, row);) ++r;
  const std::string verdict = c.variant->phantom ? "ATAPI Device" : "Non ATAPI Device";
  EXPECT_NE(row.find(kNames[c.position]), std::string::npos) << row;
  EXPECT_NE(row.find(std::string(c.variant->phantom ? "  " : " ") + verdict), std::string::npos)
      << row;
}

std::vector<Case> all_cases() {
  std::vector<Case> out;
  for (bool binary : {false, true})
    for (const Variant& v : kVariants)
      for (int position = 0; position < 8; ++position)
        for (bool diagnostic : {false, true}) out.push_back({&v, position, diagnostic, binary});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, EmptyBus, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           const Case& c = p.param;
                           return std::string(c.binary ? "vulm_com_" : "host_") + c.variant->name +
                                  "_at_" + std::to_string(c.position) +
                                  (c.diagnostic ? "_dbg" : "");
                         });

}  // namespace
