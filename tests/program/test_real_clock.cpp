// SPDX-License-Identifier: GPL-2.0-or-later
// The real clock: a poll of the drive's acknowledgement while a page is
// being programmed sleeps until the drive's moment instead of spinning (one
// poll stands for all it would have made), and every wait ends at the time
// limit. Nothing here asserts how long anything took.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "tests/support/programming_support.h"
#include "tests/support/test_support.h"
#include "vpc/talmero/drive.h"

namespace {

using testing_support::TempDir;

// Reads of the drive's sector number register (the handshake's polls).
size_t handshake_polls(const std::string& trace) {
  return testing_support::trace_lines(trace, "in 0173").size();
}

uint64_t exchanges_of(const vpc::Machine& m) {
  return testing_support::talmero_drive(m).loader().exchanges();
}

TEST(RealClock, APageBeingProgrammedIsSleptThroughNotPolled) {
  TempDir dir;
  ASSERT_FALSE(protocol_support::pack(dir, protocol_support::test_image(4 * 128)).empty());
  auto scenario = [&](vpc::ClockMode clock, uint32_t page_program_us) {
    testing_support::Scenario s;
    s.words = {"v106"};
    s.dir = dir.str();
    s.keys = "2 y";  // the done screen then waits for a key there is none of (125)
    s.trace = true;
    s.clock = clock;
    s.timeout_ms = 60000;
    s.machine.devices[1].page_program_us = page_program_us;
    return s;
  };
  auto instant = testing_support::run(scenario(vpc::ClockMode::Virtual, 0));
  auto spinning = testing_support::run(scenario(vpc::ClockMode::Virtual, 20000));
  auto sleeping = testing_support::run(scenario(vpc::ClockMode::Real, 20000));
  for (const auto* r : {&instant, &spinning, &sleeping}) {
    ASSERT_EQ(r->outcome.status, vpc::kStatusNoKeyLeft);
    ASSERT_TRUE(testing_support::talmero_drive(*r->machine).loader().committed());
  }
  // Three reads an exchange when the drive answers at once: the ack, the
  // release and the reply.
  EXPECT_EQ(handshake_polls(instant.trace), 3 * exchanges_of(*instant.machine));
  // The virtual clock polls through every programmed page, as the program does.
  EXPECT_GT(handshake_polls(spinning.trace), handshake_polls(instant.trace) + 7 * 1000);
  // The real clock sleeps instead: the poll that slept sees the acknowledgement.
  EXPECT_EQ(exchanges_of(*sleeping.machine), exchanges_of(*instant.machine));
  EXPECT_EQ(handshake_polls(sleeping.trace), handshake_polls(instant.trace));
  EXPECT_GE(sleeping.machine->clock.slept_ns(), 7 * 20000 * 1000ull);
}

TEST(RealClock, AKeyEndsTheSleepAndStopsTheRun) {
  TempDir dir;
  ASSERT_FALSE(protocol_support::pack(dir, protocol_support::test_image(64 * 128)).empty());
  testing_support::Scenario s;
  s.words = {"v106"};
  s.dir = dir.str();
  s.clock = vpc::ClockMode::Real;
  s.timeout_ms = 60000;
  // Pages of 10 s each: the key at 3 s lands in the first page's sleep.
  s.machine.devices[1].page_program_us = 10000000;
  s.keys = "2 y x@3000";
  auto r = testing_support::run(s);
  EXPECT_EQ(r.outcome.status, 3);
  EXPECT_EQ(r.outcome.end, vpc::EndKind::Return);
  EXPECT_LT(r.machine->clock.now_ms(), 10000u);
}

int vulm_pc(const std::string& args, const TempDir& out) {
  std::string command = std::string(VULM_BINARY_DIR) + "/vulm-pc " + args + " >" + out.str() +
                        "/stdout.txt 2>" + out.str() + "/stderr.txt";
  int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(RealClock, EveryWaitEndsAtTheTimeLimit) {
  TempDir dir;
  ASSERT_FALSE(protocol_support::pack(dir, protocol_support::test_image(64 * 128)).empty());
  dir.write("slow.toml",
            "[[device]]\nposition = 0\nkind = \"ata\"\n"
            "[[device]]\nposition = 2\nkind = \"talmero\"\npage_program_us = 10000000\n");
  const struct {
    const char* name;
    std::string args;
  } cases[] = {
      {"waiting for a key that comes later", "--timeout 1000 --keys 2@10000"},
      // Probe and link check take about 3 s of delays; then pages of 10 s.
      {"a page being programmed",
       "--timeout 4000 --machine " + dir.str() + "/slow.toml --keys '2 y x@20000'"},
  };
  for (const auto& c : cases) {
    std::string args = "--clock real --dir " + dir.str() + " --report " + dir.str() + "/r.json " +
                       c.args + " -- v106";
    EXPECT_EQ(vulm_pc(args, dir), 124) << c.name;
    std::string report = dir.read("r.json");
    EXPECT_NE(report.find("\"end\": \"timeout\""), std::string::npos) << c.name << report;
    // Ended at the limit, long before the key or the drive's moment.
    size_t at = report.find("\"virtual_ms\": ");
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_LT(std::stoul(report.substr(at + 14)), 10000u) << c.name;
  }
}

}  // namespace
