// SPDX-License-Identifier: GPL-2.0-or-later
// Host channels: a channel of the real PC passed through to the virtual one.
// The real PC here is a fake behind HostPorts: the virtual device models on
// their own channels, with a PIIX-like bus-master status that latches their
// interrupts. A run through it must look exactly like the same run on the
// virtual channels. Then the checks made before the first port access, with
// a fake of the system (root, ioperm, /proc/ioports, sysfs).
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/linux/ioport_access.h"
#include "host/run/report.h"
#include "src/VKT_BINT.h"
#include "tests/support/devices_support.h"
#include "tests/support/test_support.h"

namespace {

using devices_support::Device;
using devices_support::machine_with;
using testing_support::Scenario;
using testing_support::TempDir;
using vpc::DeviceKind;

constexpr uint16_t kBusMaster = 0xC040;  // the fake IDE function's BAR4

// The real PC: devices on four channels behind a PIIX's bus-master status
// registers. Each register reads as a PIIX's does: bit 0 (DMA active) and
// bit 7 (simplex) read only, bit 1 (DMA error) and bit 2 (interrupt) latched
// and cleared where a 1 is written, bits 5 and 6 (the drives' DMA-capable
// bits, which the BIOS sets) taking what is written.
class FakeRealPc : public vpc::HostPorts {
 public:
  static constexpr uint8_t kReadOnly = 0x81;
  static constexpr uint8_t kError = 0x02;
  static constexpr uint8_t kDmaCapable = 0x60;

  explicit FakeRealPc(const vpc::MachineConfig& devices) {
    for (const vpc::DeviceConfig& d : devices.devices) {
      int channel = d.position / 2;
      vpc::DeviceWiring wiring;
      wiring.pic = &pics_[channel];
      wiring.clock = &clock_;
      wiring.irq = vpc::kChannels[channel].irq;
      wiring.position = d.position;
      channels_[channel].attach(d.position % 2, vpc::make_device(d, wiring));
    }
  }
  // The bus-master block of a channel (primary and secondary: BAR4, BAR4+8).
  static uint16_t bus_master_of(int channel) { return uint16_t(kBusMaster + 8 * channel); }

  uint8_t in8(uint16_t port) override {
    accessed.insert(port);
    int c = channel_of(port);
    if (c >= 0) return channels_[c].read(port & 7);
    if (int b = bus_master_channel(port); b >= 0)
      return uint8_t(bus_master_[b] | (pics_[b].deliverable() ? vpc::kBusMasterInterrupt : 0));
    for (int ch = 0; ch < 4; ++ch)
      if (port == vpc::kChannels[ch].control()) return 0x50;
    return 0xFF;
  }
  uint16_t in16(uint16_t port) override {
    accessed.insert(port);
    int c = channel_of(port);
    if (c >= 0) return channels_[c].read16(port & 7);
    return uint16_t(in8(port) | in8(uint16_t(port + 1)) << 8);
  }
  void out8(uint16_t port, uint8_t value) override {
    accessed.insert(port);
    writes.push_back({port, value});
    int c = channel_of(port);
    if (c >= 0) return channels_[c].write(port & 7, value);
    if (int b = bus_master_channel(port); b >= 0) {
      uint8_t& r = bus_master_[b];
      r = uint8_t((r & (kReadOnly | kError)) | (value & kDmaCapable));
      if (value & kError) r &= uint8_t(~kError);
      if (!(value & vpc::kBusMasterInterrupt) || !pics_[b].deliverable()) return;
      int irq = pics_[b].acknowledge();
      if (irq >= 8) pics_[b].write(0xA0, 0x20);
      pics_[b].write(0x20, 0x20);
    }
  }
  // An interrupt that was latched before the program ran.
  void latch_before_start(int channel) { pics_[channel].raise(vpc::kChannels[channel].irq); }
  // The register's bits other than the interrupt, as the firmware left them.
  void set_bus_master(int channel, uint8_t bits) { bus_master_[channel] = bits; }
  uint8_t bus_master(int channel) { return in8(uint16_t(bus_master_of(channel) + 2)); }

  std::set<uint16_t> accessed;
  std::vector<std::pair<uint16_t, uint8_t>> writes;

 private:
  static int channel_of(uint16_t port) {
    for (int c = 0; c < 4; ++c)
      if ((port & 0xFFF8) == vpc::kChannels[c].base) return c;
    return -1;
  }
  static int bus_master_channel(uint16_t port) {
    for (int c = 0; c < 4; ++c)
      if (port == bus_master_of(c) + vpc::kBusMasterStatusOffset) return c;
    return -1;
  }

  vpc::Clock clock_;
  vpc::IdeChannel channels_[4];
  vpc::Pic pics_[4] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
  uint8_t bus_master_[4] = {kDmaCapable, kDmaCapable, kDmaCapable, kDmaCapable};
};

struct Traced {
  int status;
  std::string screen;
  std::vector<std::string> lines;
  uint64_t interrupts;
};

Traced traced_run(const vpc::MachineConfig& config, const std::string& keys,
                  const std::vector<std::string>& words, const std::string& dir,
                  vpc::HostPorts* ports) {
  std::FILE* stream = std::tmpfile();
  vpc::Machine m(config, vpc::ClockMode::Virtual, {}, ports);
  for (const vpc::TimedKey& k : vpc::parse_key_script(keys)) m.keyboard.push(k);
  m.set_directory(dir);
  m.set_deadline_ms(400000000);
  vpc::Trace trace(stream);
  m.set_trace(&trace);
  host::RunOutcome outcome = host::run_program(m, words);
  m.set_trace(nullptr);
  std::string text(static_cast<size_t>(std::ftell(stream)), '\0');
  std::rewind(stream);
  size_t got = std::fread(text.data(), 1, text.size(), stream);
  text.resize(got);
  std::fclose(stream);
  return {outcome.status, testing_support::screen_dump(m), testing_support::trace_lines(text),
          m.interrupts_delivered};
}

// The same devices behind host channels: a channel is passed through where
// it holds a device; bus-master blocks as the fake has them.
vpc::MachineConfig passed_through(const vpc::MachineConfig& devices) {
  vpc::MachineConfig m = devices;
  m.devices.clear();
  for (int c = 0; c < 4; ++c) {
    bool used = false;
    for (const vpc::DeviceConfig& d : devices.devices) used = used || d.position / 2 == c;
    if (!used) continue;
    vpc::HostChannelConfig h;
    h.channel = c;
    h.bus_master = FakeRealPc::bus_master_of(c);
    m.host_channels.push_back(h);
  }
  return m;
}

class HostChannelRun : public ::testing::Test {
 protected:
  void SetUp() override { dir_.write("v106.vrd", devices_support::kFirmware); }
  TempDir dir_;
};

// Whole runs, each phase, on each channel: screen, trace and status the same.
TEST_F(HostChannelRun, ARunThroughTheHostChannelIsTheVirtualRun) {
  struct Case {
    const char* what;
    std::vector<Device> devices;
    const char* keys;
    std::vector<std::string> words;
    int status;
    uint64_t interrupts;
  };
  // The disk at position 0 interrupts once when it aborts the probe's
  // DEVICE RESET (the BIOS routine ends it).
  const std::vector<Case> cases = {
      {"probe, Esc", {{0, DeviceKind::Ata}, {2, DeviceKind::Talmero}}, "Esc", {"v106"}, 0, 1},
      {"a whole flash, dbg",
       {{0, DeviceKind::Ata}, {2, DeviceKind::Talmero}},
       "2 y x@100000000",
       {"v106", "dbg"},
       0,
       51},
      {"a plain CD: link check, not a drive",
       {{1, DeviceKind::Atapi, 0}},
       "1 y x@100000",
       {"v106", "dbg"},
       4,
       50},
      {"the tertiary slave, three interrupts a command",
       {{5, DeviceKind::Talmero, 2, -1, 3}},
       "5 y x@100000000",
       {"v106"},
       0,
       150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vpc::MachineConfig devices = machine_with(c.devices);
    Traced virtual_run = traced_run(devices, c.keys, c.words, dir_.str(), nullptr);
    FakeRealPc real(devices);
    Traced host_run = traced_run(passed_through(devices), c.keys, c.words, dir_.str(), &real);
    EXPECT_EQ(virtual_run.status, c.status);
    EXPECT_EQ(host_run.status, c.status);
    EXPECT_EQ(host_run.screen, virtual_run.screen);
    EXPECT_EQ(host_run.lines, virtual_run.lines);
    EXPECT_EQ(host_run.interrupts, c.interrupts);
    EXPECT_EQ(virtual_run.interrupts, c.interrupts);
  }
}

// Device control 0x08 first, a stale latched interrupt cleared without
// becoming one, and nothing but the named channel's ports touched.
TEST_F(HostChannelRun, StartsAsTheBiosLeftTheChannelAndTouchesOnlyItsPorts) {
  vpc::MachineConfig devices = machine_with({{2, DeviceKind::Atapi, 0}});
  FakeRealPc real(devices);
  real.latch_before_start(1);
  vpc::MachineConfig config = passed_through(devices);
  Traced run = traced_run(config, "Esc", {"v106"}, dir_.str(), &real);
  ASSERT_GE(real.writes.size(), 2u);
  EXPECT_EQ(real.writes[0], std::make_pair(uint16_t{0x376}, uint8_t{0x08}));
  EXPECT_EQ(real.writes[1], std::make_pair(uint16_t{kBusMaster + 8 + 2}, uint8_t{0x64}))
      << "the stale interrupt is cleared, the DMA-capable bits kept";
  EXPECT_EQ(testing_support::trace_lines(
                [&] {
                  std::string all;
                  for (const std::string& l : run.lines) all += l + "\n";
                  return all;
                }(),
                "irq")
                .size(),
            run.interrupts);
  for (uint16_t port : real.accessed) {
    bool task_file = port >= 0x170 && port <= 0x177;
    bool control = port == 0x376;
    bool status = port == kBusMaster + 8 + 2;
    EXPECT_TRUE(task_file || control || status) << std::hex << port;
  }
  // The other channels are virtual and empty.
  EXPECT_NE(run.screen.find("(0) Primary Master        Non ATAPI Device"), std::string::npos);
  EXPECT_NE(run.screen.find("(2) Secondary Master      ATAPI Device"), std::string::npos);
  EXPECT_NE(run.screen.find("(4) 3rd Master            Non ATAPI Device"), std::string::npos);
}

// Only the interrupt bit is cleared: the DMA-capable bits keep what the
// firmware wrote, a latched DMA error stays for whoever owns DMA, and the
// read-only bits are left alone; before the run and at every interrupt.
TEST_F(HostChannelRun, ClearsOnlyTheInterruptBitOfTheBusMasterStatus) {
  const uint8_t firmware_bits[] = {0x60, 0x20, 0x40, 0x00, 0x62, 0xE3, 0x81};
  for (uint8_t bits : firmware_bits) {
    SCOPED_TRACE(::testing::Message() << std::hex << int(bits));
    vpc::MachineConfig devices = machine_with({{2, DeviceKind::Atapi, 0}});
    FakeRealPc real(devices);
    real.set_bus_master(1, bits);
    real.latch_before_start(1);
    ASSERT_EQ(real.bus_master(1), bits | vpc::kBusMasterInterrupt);
    Traced run = traced_run(passed_through(devices), "2 y", {"v106", "dbg"}, dir_.str(), &real);
    EXPECT_EQ(run.interrupts, 50u);
    EXPECT_EQ(real.bus_master(1), bits) << "after the link check's 50 interrupts";
  }
}

// An interrupt latched before the start (a kernel driver's last command) is
// cleared before the program runs: the link check counts its own 50.
TEST_F(HostChannelRun, AnInterruptLatchedBeforeTheStartIsNotTheProgramsOne) {
  vpc::MachineConfig devices = machine_with({{2, DeviceKind::Atapi, 0}});
  for (bool latched : {false, true}) {
    FakeRealPc real(devices);
    if (latched) real.latch_before_start(1);
    Traced run = traced_run(passed_through(devices), "2 y", {"v106", "dbg"}, dir_.str(), &real);
    EXPECT_EQ(run.interrupts, 50u) << latched;
    EXPECT_EQ(vulm::NumberOfIDE_Interrupts, 50) << latched << ": the hook's count";
  }
}

// The report counts the bus-master polls apart from the program's accesses,
// which are those of the same run on the virtual channel.
TEST_F(HostChannelRun, TheReportCountsBusMasterPollsApart) {
  vpc::MachineConfig devices = machine_with({{0, DeviceKind::Ata}, {2, DeviceKind::Atapi, 0}});
  auto report = [&](const vpc::MachineConfig& config, vpc::HostPorts* ports) {
    vpc::Machine m(config, vpc::ClockMode::Virtual, {}, ports);
    for (const vpc::TimedKey& k : vpc::parse_key_script("2 y")) m.keyboard.push(k);
    m.set_directory(dir_.str());
    m.set_deadline_ms(400000000);
    host::RunOutcome outcome = host::run_program(m, {"v106", "dbg"});
    return host::report_json(m, outcome, host::host_program_view().resends());
  };
  FakeRealPc real(devices);
  std::string virtual_report = report(devices, nullptr);
  std::string host_report = report(passed_through(devices), &real);
  EXPECT_EQ(virtual_report.find("bus_master"), std::string::npos) << virtual_report;
  size_t polls = host_report.find("  \"bus_master_polls\": ");
  ASSERT_NE(polls, std::string::npos) << host_report;
  size_t end = host_report.find("  \"drives\"");
  std::string counts = host_report.substr(polls, end - polls);
  host_report.erase(polls, end - polls);
  EXPECT_EQ(host_report, virtual_report) << "the same reads, writes and interrupts";
  // Two channels polled at every boundary, one clear per interrupt (51).
  EXPECT_NE(counts.find("\"bus_master_clears\": 51"), std::string::npos) << counts;
  unsigned long long n = std::stoull(counts.substr(counts.find(':') + 1));
  EXPECT_GT(n, 1000u) << counts;
}

// Without a bus-master block no interrupt is seen: the link check counts none.
TEST_F(HostChannelRun, WithoutABusMasterBlockTheLinkCheckCountsNone) {
  vpc::MachineConfig devices = machine_with({{2, DeviceKind::Atapi, 0}});
  FakeRealPc real(devices);
  vpc::MachineConfig config = passed_through(devices);
  config.host_channels[0].bus_master = 0;
  config.host_channels[0].no_bus_master = true;
  Traced run = traced_run(config, "2 y", {"v106", "dbg"}, dir_.str(), &real);
  EXPECT_EQ(run.interrupts, 0u);
  for (uint16_t port : real.accessed) EXPECT_LT(port, kBusMaster) << std::hex << port;
}

// ---- the checks before the first port access ----

// /proc/ioports of a PIIX IDE function at 0000:00:01.1 that no driver owns.
const char kFreeIoports[] =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0020-0021 : pic1\n"
    "  0170-0177 : 0000:00:01.1\n"
    "  01f0-01f7 : 0000:00:01.1\n"
    "  0376-0376 : 0000:00:01.1\n"
    "  03f6-03f6 : 0000:00:01.1\n"
    "  03f8-03ff : serial\n"
    "0d00-ffff : PCI Bus 0000:00\n"
    "  c040-c04f : 0000:00:01.1\n";
// sysfs resource of that function: BAR0-3 empty (legacy mode), BAR4 an I/O range.
const char kResource[] =
    "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
    "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
    "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
    "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
    "0x000000000000c040 0x000000000000c04f 0x0000000000040101\n"
    "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";

std::string with_driver(const std::string& under, const std::string& driver) {
  std::string text = kFreeIoports;
  std::string line = "  " + under + " : 0000:00:01.1\n";
  size_t at = text.find(line);
  text.insert(at + line.size(), "    " + under + " : " + driver + "\n");
  return text;
}

class FakeSystem : public host::HostSystem {
 public:
  bool root = true;
  int ioperm_error = 0;
  std::map<std::string, std::string> files = {
      {"/proc/ioports", kFreeIoports}, {"/sys/bus/pci/devices/0000:00:01.1/resource", kResource}};
  std::vector<std::pair<uint16_t, uint16_t>> granted;

  bool is_root() override { return root; }
  int ioperm(uint16_t first, uint16_t count) override {
    if (ioperm_error != 0) return ioperm_error;
    granted.push_back({first, count});
    return 0;
  }
  std::optional<std::string> read_text(const std::string& path) override {
    auto f = files.find(path);
    if (f == files.end()) return std::nullopt;
    return f->second;
  }
};

vpc::MachineConfig channels(std::initializer_list<int> list, bool no_bus_master = false) {
  vpc::MachineConfig m;
  for (int c : list) {
    vpc::HostChannelConfig h;
    h.channel = c;
    h.no_bus_master = no_bus_master;
    m.host_channels.push_back(h);
  }
  return m;
}

TEST(Interlocks, EachRefusalSaysWhatIsWrongAndWhatToDo) {
  struct Refusal {
    const char* what;
    std::function<void(FakeSystem&)> set_up;
    vpc::MachineConfig config;
    std::vector<std::string> message;  // each part must appear
  };
  const std::vector<Refusal> cases = {
      {"not root",
       [](FakeSystem& s) { s.root = false; },
       channels({1}),
       {"the real IDE ports need root: run it as root"}},
      {"lockdown",
       [](FakeSystem& s) { s.ioperm_error = EPERM; },
       channels({1}),
       {"the kernel refused access to the ports 0x170-0x177 (ioperm: Operation not permitted)",
        "lockdown", "UEFI Secure Boot", "/sys/kernel/security/lockdown"}},
      {"another ioperm error names it, without guessing lockdown",
       [](FakeSystem& s) { s.ioperm_error = EINVAL; },
       channels({0}),
       {"ports 0x1F0-0x1F7 (ioperm: Invalid argument)"}},
      {"ata_piix owns the task file",
       [](FakeSystem& s) { s.files["/proc/ioports"] = with_driver("0170-0177", "ata_piix"); },
       channels({1}),
       {"the secondary IDE channel's ports 0x170-0x177 belong to the kernel driver ata_piix "
        "(PCI device 0000:00:01.1)",
        "  echo 0000:00:01.1 > /sys/bus/pci/drivers/ata_piix/unbind\n", "detaches both channels",
        "/sys/bus/pci/drivers/ata_piix/bind"}},
      {"a driver owns only device control",
       [](FakeSystem& s) { s.files["/proc/ioports"] = with_driver("03f6-03f6", "ata_piix"); },
       channels({0}),
       {"primary IDE channel's ports 0x3F6 belong to the kernel driver ata_piix"}},
      {"a driver owns only the bus-master block",
       [](FakeSystem& s) { s.files["/proc/ioports"] = with_driver("c040-c04f", "ata_piix"); },
       channels({1}),
       {"ports 0xC040-0xC04F belong to the kernel driver ata_piix"}},
      {"a legacy driver without a PCI device",
       [](FakeSystem& s) { s.files["/proc/ioports"] += "01e8-01ef : pata_legacy\n"; },
       channels({2}, true),
       {"the tertiary IDE channel's ports 0x1E8-0x1EF belong to the kernel driver pata_legacy.",
        "modprobe -r pata_legacy"}},
      {"no bus-master block on the tertiary channel",
       [](FakeSystem&) {},
       channels({2}),
       {"no bus-master block found for the tertiary IDE channel: its interrupts cannot be seen, "
        "so the link check will count none",
        "--no-bus-master", "no_bus_master = true"}},
      {"no sysfs resource for the function",
       [](FakeSystem& s) { s.files.erase("/sys/bus/pci/devices/0000:00:01.1/resource"); },
       channels({1}),
       {"no bus-master block found for the secondary IDE channel"}},
      {"no /proc",
       [](FakeSystem& s) { s.files.clear(); },
       channels({1}),
       {"cannot read /proc/ioports"}},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem system;
    c.set_up(system);
    vpc::MachineConfig config = c.config;
    try {
      host::open_host_channels(config, system);
      ADD_FAILURE() << "not refused";
    } catch (const host::InterlockRefusal& e) {
      for (const std::string& part : c.message)
        EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
    if (!system.root) {
      EXPECT_TRUE(system.granted.empty()) << "ioperm before the root check";
    }
  }
}

TEST(Interlocks, AFreeChannelIsGrantedWithItsBusMasterBlock) {
  struct Pass {
    const char* what;
    vpc::MachineConfig config;
    std::vector<int32_t> bus_masters;
    std::vector<std::pair<uint16_t, uint16_t>> granted;
  };
  vpc::MachineConfig explicit_block = channels({0});
  explicit_block.host_channels[0].bus_master = 0xE000;
  const std::vector<Pass> cases = {
      {"primary and secondary: BAR4 and BAR4+8",
       channels({0, 1}),
       {0xC040, 0xC048},
       {{0x1F0, 8},
        {0x3F6, 1},
        {0x170, 8},
        {0x376, 1},
        {0x1F0, 8},
        {0x3F6, 1},
        {0xC040, 8},
        {0x170, 8},
        {0x376, 1},
        {0xC048, 8}}},
      {"a block named in the machine file",
       explicit_block,
       {0xE000},
       {{0x1F0, 8}, {0x3F6, 1}, {0x1F0, 8}, {0x3F6, 1}, {0xE000, 8}}},
      {"the tertiary channel, going on without interrupts",
       channels({2}, true),
       {0},
       {{0x1E8, 8}, {0x3EE, 1}, {0x1E8, 8}, {0x3EE, 1}}},
  };
  for (const Pass& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem system;
    vpc::MachineConfig config = c.config;
    ASSERT_NO_THROW(host::open_host_channels(config, system));
    std::vector<int32_t> found;
    for (const vpc::HostChannelConfig& h : config.host_channels) found.push_back(h.bus_master);
    EXPECT_EQ(found, c.bus_masters);
    EXPECT_EQ(system.granted, c.granted);
  }
}

TEST(Interlocks, TheFreeChannelsAreThoseNoDriverOwns) {
  FakeSystem system;
  std::string why;
  EXPECT_EQ(host::free_channels(system, why), (std::vector<int>{0, 1}));
  EXPECT_EQ(why, "");

  system.files["/proc/ioports"] = with_driver("01f0-01f7", "ata_piix");
  EXPECT_EQ(host::free_channels(system, why), (std::vector<int>{1}));
  EXPECT_NE(why.find("primary IDE channel's ports 0x1F0-0x1F7 belong to the kernel driver"),
            std::string::npos);

  system.files["/proc/ioports"] = "0000-0cf7 : PCI Bus 0000:00\n  0020-0021 : pic1\n";
  EXPECT_TRUE(host::free_channels(system, why).empty());
  EXPECT_EQ(why, "no IDE channel found in /proc/ioports: name one with --channel.");

  system.root = false;
  EXPECT_THROW(host::free_channels(system, why), host::InterlockRefusal);
}

TEST(Interlocks, ProcIoportsNestingIsKept) {
  std::vector<host::IoRange> r = host::parse_ioports(with_driver("0170-0177", "ata_piix"));
  ASSERT_EQ(r.size(), 11u);
  EXPECT_EQ(r[3].name, "0000:00:01.1");
  EXPECT_EQ(r[3].parent, 0);
  EXPECT_EQ(r[4].name, "ata_piix");
  EXPECT_EQ(r[4].first, 0x170u);
  EXPECT_EQ(r[4].last, 0x177u);
  EXPECT_EQ(r[4].depth, 2);
  EXPECT_EQ(r[4].parent, 3);
  EXPECT_EQ(r[9].parent, -1);
  EXPECT_EQ(r[10].parent, 9);
}

// vulm-hw's own command line (never run here past its checks: as root, on a
// machine with a free channel, it would reach the real ports).
TEST(VulmHw, HelpAndABadChannel) {
  std::string program = std::string(VULM_BINARY_DIR) + "/vulm-hw";
  TempDir dir;
  std::string out = dir.str() + "/out";
  int help = std::system((program + " --help >" + out + " 2>&1").c_str());
  EXPECT_EQ(WEXITSTATUS(help), 0);
  std::string text = testing_support::read_file(out);
  EXPECT_EQ(text.rfind("vulm-hw [--channel NAME]... [--no-bus-master] [--query] [--position N] "
                       "v<version> [dbg|DBG]\n",
                       0),
            0u)
      << text;
  for (const char* part : {"--channel NAME", "--no-bus-master", "status 64", "Run it as root"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  int bad = std::system((program + " --channel third v106 >" + out + " 2>&1").c_str());
  EXPECT_EQ(WEXITSTATUS(bad), 64);
  EXPECT_EQ(testing_support::read_file(out),
            "vulm-hw: --channel needs primary, secondary, tertiary or quaternary\n");
}

}  // namespace

namespace {

// The terminal program on the virtual PC never reaches the real ports.
TEST(VulmHw, TheVirtualPcsTerminalProgramLeavesHostChannelsToIt) {
  TempDir dir;
  dir.write("m.toml", "[[host_channel]]\nchannel = \"secondary\"\n");
  std::string out = dir.str() + "/out";
  int status =
      std::system(("VULM_MACHINE='" + dir.str() + "/m.toml' VULM_STATE='" + dir.str() + "/state' " +
                   VULM_BINARY_DIR + "/vulm v106 </dev/null >" + out + " 2>&1")
                      .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 64);
  EXPECT_EQ(testing_support::read_file(out),
            "vulm: the machine file passes a channel of the real PC through ([[host_channel]]): "
            "that is vulm-hw's work (or vulm-pc's)\n");
}

}  // namespace
