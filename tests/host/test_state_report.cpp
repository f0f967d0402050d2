// SPDX-License-Identifier: GPL-2.0-or-later
// The drive's saved state through a run of the host build: a commit the
// folder cannot keep is a failure of the report, not a success, and a
// stored flash makes no pages until an image is staged.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "host/run/report.h"
#include "host/view/run.h"
#include "tests/support/test_support.h"
#include "vpc/config/key_script.h"
#include "vpc/talmero/drive.h"

namespace {

using testing_support::files_in;
using testing_support::StepProbe;
using testing_support::TempDir;
namespace fs = std::filesystem;

// ---- A commit the folder cannot keep, through a whole run ----------------------------------

TEST(StateRun, ACommitThatCannotBeSavedIsNotCommittedInTheReport) {
  TempDir state;
  StepProbe probe;
  probe.on_step = [](const char* step) { return std::string(step) == "write" ? EIO : 0; };
  vpc::Machine m(vpc::MachineConfig::default_machine(), vpc::ClockMode::Virtual, state.str(),
                 nullptr, vpc::MachineSeams{.commit_probe = &probe});
  for (const vpc::TimedKey& k : vpc::parse_key_script("2 y x@100000000")) m.keyboard.push(k);
  m.set_directory(std::string(VULM_SOURCE_DIR) + "/examples");
  m.set_deadline_ms(200000000);
  host::RunOutcome outcome = host::run_program(m, {"v106"});
  EXPECT_EQ(outcome.status, 0);  // the program saw the drive finish
  std::string cause = state.str() + "/drive-2.flash: cannot write it (Input/output error)";
  EXPECT_EQ(host::state_errors(m), cause);
  // The report keeps its layout byte for byte; the failure adds one key.
  EXPECT_EQ(
      host::report_json(m, outcome, host::host_program_view().resends()),
      "{\n"
      "  \"exit_status\": 0,\n"
      "  \"end\": \"exit\",\n"
      "  \"virtual_ms\": " +
          std::to_string(m.clock.now_ms()) +
          ",\n"
          "  \"port_reads\": " +
          std::to_string(m.port_reads) +
          ",\n"
          "  \"port_writes\": " +
          std::to_string(m.port_writes) +
          ",\n"
          "  \"interrupts\": " +
          std::to_string(m.interrupts_delivered) +
          ",\n"
          "  \"resends\": 0,\n"
          "  \"drives\": [\n"
          "    {\"position\": 2, \"version\": \"1.06\", \"committed\": false, \"frames\": 574, "
          "\"resends\": 0, \"state_error\": \"" +
          cause +
          "\"}\n"
          "  ]\n"
          "}\n");
  EXPECT_EQ(files_in(state), std::set<std::string>{"drive-2.lock"});
}

TEST(StateRun, AStartWithAStoredFlashMakesNoPagesUntilAnImageIsStaged) {
  TempDir state;
  state.write("drive-2.flash", std::string(100000, '\x42'));
  fs::resize_file(state.path() / "drive-2.flash", 64u << 20);
  vpc::MachineConfig config = vpc::MachineConfig::default_machine();
  config.devices[1].flash_size = 64u << 20;
  testing_support::Scenario s;
  s.machine = config;
  s.state_dir = state.str();
  s.words = {"v106"};
  s.dir = std::string(VULM_SOURCE_DIR) + "/examples";
  s.keys = "Esc";  // the probe and the question only
  testing_support::RunResult r = testing_support::run(s);
  auto* drive = dynamic_cast<vpc::TalmeroDrive*>(r.machine->channels[1].device(0));
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(r.outcome.status, 0);
  EXPECT_EQ(drive->loader().flash_pages().pages_made(), 0u);
}

}  // namespace
