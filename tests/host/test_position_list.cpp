// SPDX-License-Identifier: GPL-2.0-or-later
// Which drive is which, before anything runs: the listing of the positions
// (vulm-pc --list, vulm-hw --list, the boot medium's menu), its port
// sequence against the golden one, what it says of each kind of device and
// of each machine file, and its bounded waits.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/run/position_list.h"
#include "tests/support/test_support.h"
#include "vpc/trace.h"

namespace {

using testing_support::TempDir;

// The default machine's devices, with port accesses of 1 ms (the golden's
// machine: every wait is ten reads or so, not ten thousand).
const char kSlowDefaultMachine[] =
    "[clock]\nio_ns = 1000000\n"
    "[[device]]\nposition = 0\nkind = \"ata\"\n"
    "[[device]]\nposition = 2\nkind = \"talmero\"\n";

std::vector<host::PositionAnswer> listed(vpc::Machine& m, const std::vector<int>& channels) {
  vpc::CurrentMachine current(m);
  host::MachineListingPorts ports(m);
  return host::list_positions(ports, channels);
}

// IDENTIFY, the selects and the reads: nothing else reaches any port of the
// channels, in the order the rules give.
TEST(PositionList, PortSequenceIsTheGoldenOne) {
  vpc::Machine m(vpc::parse_machine_toml(kSlowDefaultMachine, "list.toml"));
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  vpc::Trace trace(out);
  m.set_trace(&trace);
  listed(m, {0, 1, 2, 3});
  m.set_trace(nullptr);
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  EXPECT_EQ(testing_support::trace_lines(text),
            testing_support::trace_lines(testing_support::read_file(
                std::string(VULM_SOURCE_DIR) + "/tests/golden/traces/positions_listed.trace")));
}

// The list says what the machine file puts at each position: the kind, and
// the texts the file gives or the kind's own.
TEST(PositionList, SaysWhatTheMachineFileHolds) {
  const struct {
    const char* name;
    std::string machine;
    std::string lines;
  } cases[] = {
      {"default machine", "",
       "position 0 (primary master): ATA disk, model \"VULM VIRTUAL DISK\", serial VPC00000, "
       "firmware 1.0\n"
       "position 1 (primary slave): empty\n"
       "position 2 (secondary master): ATAPI CD-ROM drive, model \"TALMERO CD-ROM\", serial "
       "VPC00002, firmware 1.05\n"
       "position 3 (secondary slave): empty\n"},
      {"texts of the file",
       "[[device]]\nposition = 1\nkind = \"ata\"\nmodel = \"QEMU HARDDISK\"\nserial = "
       "\"QM00002\"\nfirmware_revision = \"2.5+\"\n"
       "[[device]]\nposition = 3\nkind = \"atapi\"\nmodel = \"Generic CD-ROM\"\nserial = \"\"\n"
       "[[device]]\nposition = 2\nkind = \"talmero\"\nversion = \"1.04\"\n",
       "position 0 (primary master): empty\n"
       "position 1 (primary slave): ATA disk, model \"QEMU HARDDISK\", serial QM00002, firmware "
       "2.5+\n"
       "position 2 (secondary master): ATAPI CD-ROM drive, model \"TALMERO CD-ROM\", serial "
       "VPC00002, firmware 1.04\n"
       "position 3 (secondary slave): ATAPI CD-ROM drive, model \"Generic CD-ROM\", serial none, "
       "firmware 1.0\n"},
      // A pull-down holds the empty primary's bus at 0x7F; a drive whose
      // reset is still busy was never reset here: it answers.
      {"buses",
       "[[channel]]\nchannel = \"primary\"\nempty_bus = 0x7F\n"
       "[[device]]\nposition = 3\nkind = \"atapi\"\nreset_busy_reads = 5\n[device.faults]\n"
       "stuck_busy = true\n",
       "position 0 (primary master): empty\n"
       "position 1 (primary slave): empty\n"
       "position 2 (secondary master): empty\n"
       "position 3 (secondary slave): ATAPI CD-ROM drive, model \"VULM VIRTUAL CD-ROM\", serial "
       "VPC00003, firmware 1.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::Machine m(c.machine.empty() ? vpc::MachineConfig::default_machine()
                                     : vpc::parse_machine_toml(c.machine, "m.toml"));
    EXPECT_EQ(host::position_lines(listed(m, {0, 1})), c.lines);
  }
}

// Ports that answer as the test tells: a status that never clears busy,
// and a controller that aborts IDENTIFY where no device is (QEMU's empty
// master beside a slave), each read a microsecond.
class FakePorts : public host::ListingPorts {
 public:
  enum class Kind { kBusy, kAbortsWithoutSignature, kPacketSilent };
  explicit FakePorts(Kind kind) : kind_(kind) {}
  uint8_t in8(uint16_t port) override {
    now_ += 1000;
    ++reads;
    switch (port & 7) {
      case 7:
      case 6:  // the alternate status, at base + 0x206
        if (kind_ == Kind::kBusy) return 0x80;
        return commands_ > 0 ? 0x41 : 0x50;
      case 4:
        return kind_ == Kind::kPacketSilent ? 0x14 : 0x00;
      case 5:
        return kind_ == Kind::kPacketSilent ? 0xEB : 0x00;
    }
    return 0x00;
  }
  uint16_t in16(uint16_t) override {
    ADD_FAILURE() << "no word is offered";
    return 0;
  }
  void out8(uint16_t port, uint8_t value) override {
    if ((port & 7) == 7) {
      ++commands_;
      commands.push_back(value);
    }
  }
  uint64_t now_ns() override { return now_; }
  std::vector<uint8_t> commands;
  uint64_t reads = 0;

 private:
  Kind kind_;
  int commands_ = 0;
  uint64_t now_ = 0;
};

TEST(PositionList, WaitsAreBoundedAndEachAnswerHasItsWords) {
  const struct {
    FakePorts::Kind kind;
    std::vector<uint8_t> commands;
    const char* line;
  } cases[] = {
      {FakePorts::Kind::kBusy,
       {},
       "position 2 (secondary master): empty (busy for a second: no answer)\n"},
      {FakePorts::Kind::kAbortsWithoutSignature,
       {0xEC},
       "position 2 (secondary master): empty (IDENTIFY DEVICE aborted without a packet "
       "signature)\n"},
      {FakePorts::Kind::kPacketSilent,
       {0xEC, 0xA1},
       "position 2 (secondary master): a packet device that does not answer IDENTIFY PACKET "
       "DEVICE\n"},
  };
  for (const auto& c : cases) {
    FakePorts ports(c.kind);
    std::vector<host::PositionAnswer> answers = host::list_positions(ports, {1});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(host::position_lines({answers[0]}), c.line);
    // Two positions of a second's wait at most, each read a microsecond.
    EXPECT_LE(ports.now_ns(), 2 * host::kListingWaitNs + 1'000'000);
    std::vector<uint8_t> twice = c.commands;
    twice.insert(twice.end(), c.commands.begin(), c.commands.end());
    EXPECT_EQ(ports.commands, twice) << "IDENTIFY and nothing else";
  }
}

int run_vulm_pc(const std::string& args, const TempDir& out) {
  std::string cmd = std::string(VULM_BINARY_DIR) + "/vulm-pc " + args + " >" + out.str() +
                    "/stdout.txt 2>" + out.str() + "/stderr.txt";
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(PositionList, VulmPcListsEveryPositionAndRunsNoProgram) {
  TempDir out;
  out.write("m.toml", kSlowDefaultMachine);
  ASSERT_EQ(run_vulm_pc("--list --machine " + out.str() + "/m.toml --trace " + out.str() +
                            "/t.trace --report " + out.str() + "/r.json",
                        out),
            0);
  std::string lines = out.read("stdout.txt");
  EXPECT_EQ(lines.rfind("position 0 (primary master): ATA disk, model \"VULM VIRTUAL DISK\"", 0),
            0u)
      << lines;
  EXPECT_NE(lines.find("position 7 (quaternary slave): empty\n"), std::string::npos);
  EXPECT_EQ(out.read("stderr.txt"),
            "vulm-pc: status 0: listed the eight positions: IDENTIFY only, nothing else was "
            "sent\n");
  EXPECT_EQ(testing_support::trace_lines(out.read("t.trace")),
            testing_support::trace_lines(testing_support::read_file(
                std::string(VULM_SOURCE_DIR) + "/tests/golden/traces/positions_listed.trace")));
  // A program's words, a query or a position make no listing.
  for (const char* args : {"--list -- v106", "--list --query", "--list --position 2"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(run_vulm_pc(args, out), 64);
    EXPECT_NE(out.read("stderr.txt").find("--list runs no program"), std::string::npos);
    EXPECT_EQ(out.read("stdout.txt"), "");
  }
}

}  // namespace
