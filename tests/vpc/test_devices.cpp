// SPDX-License-Identifier: GPL-2.0-or-later
// The IDE device models seen from the ports: DEVICE RESET and its busy
// reads, the packet signature, READ BUFFER and its interrupts, aborted
// commands, registers that keep what was written, empty positions and a
// missing device beside a present one, and the busy fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/vpc/machine_support.h"
#include "vpc/ide/identify_data.h"
#include "vpc/machine.h"

namespace {

using vpc::DeviceConfig;
using vpc::DeviceKind;

constexpr uint8_t kDeviceReset = 0x08;
constexpr uint8_t kReadBuffer = 0xE4;

// One device at a position of an otherwise empty machine, with every
// interrupt line open, reached through the ports.
class DeviceBench {
 public:
  explicit DeviceBench(DeviceConfig device, int position = 3, vpc::ChannelConfig bus = {})
      : position_(position) {
    device.position = position;
    vpc::MachineConfig config;
    config.master_mask = 0x00;
    config.slave_mask = 0x00;
    config.devices = {device};
    config.channels[static_cast<size_t>(position / 2)] = bus;
    machine_ = std::make_unique<vpc::Machine>(config);
    scope_ = std::make_unique<vpc::CurrentMachine>(*machine_);
    trace_file_ = open_memstream(&trace_buffer_, &trace_size_);
    trace_ = std::make_unique<vpc::Trace>(trace_file_);
    machine_->set_trace(trace_.get());
    select();
  }
  ~DeviceBench() {
    machine_->set_trace(nullptr);
    std::fclose(trace_file_);
    std::free(trace_buffer_);
  }
  // The trace lines so far that start with prefix.
  std::vector<std::string> trace(const std::string& prefix) {
    std::fflush(trace_file_);
    return testing_support::trace_lines(std::string(trace_buffer_, trace_size_), prefix);
  }
  uint16_t base() const { return vpc::kChannels[position_ / 2].base; }
  uint8_t select_value() const { return position_ % 2 ? 0xB0 : 0xA0; }
  void select() { out(6, select_value()); }
  uint8_t in(int reg) { return machine_->port_in(static_cast<uint16_t>(base() + reg)); }
  void out(int reg, uint8_t v) { machine_->port_out(static_cast<uint16_t>(base() + reg), v); }
  std::vector<uint8_t> status_reads(int n) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i) v.push_back(in(7));
    return v;
  }
  vpc::Machine& machine() { return *machine_; }

 private:
  int position_;
  std::unique_ptr<vpc::Machine> machine_;
  std::unique_ptr<vpc::CurrentMachine> scope_;
  char* trace_buffer_ = nullptr;
  size_t trace_size_ = 0;
  std::FILE* trace_file_ = nullptr;
  std::unique_ptr<vpc::Trace> trace_;
};

DeviceConfig device(DeviceKind kind, uint32_t busy_reads = 2, bool stuck = false) {
  DeviceConfig d;
  d.kind = kind;
  d.reset_busy_reads = busy_reads;
  d.faults.stuck_busy = stuck;
  return d;
}

// The answers before QEMU's and Bochs's became the defaults, by key.
DeviceConfig as_before(DeviceConfig d) {
  d.abort_irq = false;
  if (d.kind != DeviceKind::Ata) d.abort_status = 0x51;
  return d;
}

struct ResetCase {
  const char* name;
  DeviceConfig config;
  std::vector<uint8_t> status;  // the first status reads after the reset
  uint8_t error, sector_count, sector_number, cylinder_low, cylinder_high;
  uint64_t interrupts = 0;  // a packet device's reset raises none
};

class DeviceReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(DeviceReset, LeavesItsStatusAndRegisters) {
  const ResetCase& c = GetParam();
  DeviceBench bench(c.config);
  // A packet device's reset writes its signature over what was there; a
  // disk aborts it and leaves the registers alone.
  for (int reg = 2; reg <= 5; ++reg) bench.out(reg, 0x77);
  bench.out(7, kDeviceReset);
  EXPECT_EQ(bench.status_reads(static_cast<int>(c.status.size())), c.status);
  EXPECT_EQ(bench.in(1), c.error);
  EXPECT_EQ(bench.in(2), c.sector_count);
  EXPECT_EQ(bench.in(3), c.sector_number);
  EXPECT_EQ(bench.in(4), c.cylinder_low);
  EXPECT_EQ(bench.in(5), c.cylinder_high);
  bench.machine().instruction_boundary();
  EXPECT_EQ(bench.machine().interrupts_delivered, c.interrupts);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DeviceReset,
    ::testing::Values(
        ResetCase{"atapi",
                  device(DeviceKind::Atapi),
                  {0x80, 0x80, 0x00, 0x00},
                  0x01,
                  0x01,
                  0x01,
                  0x14,
                  0xEB},
        ResetCase{"atapi_at_once",
                  device(DeviceKind::Atapi, 0),
                  {0x00, 0x00},
                  0x01,
                  0x01,
                  0x01,
                  0x14,
                  0xEB},
        ResetCase{"atapi_slow",
                  device(DeviceKind::Atapi, 5),
                  {0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
                  0x01,
                  0x01,
                  0x01,
                  0x14,
                  0xEB},
        ResetCase{"talmero_before_its_loader_wakes",
                  device(DeviceKind::Talmero),
                  {0x80, 0x80, 0x00},
                  0x01,
                  0x01,
                  0x01,
                  0x14,
                  0xEB},
        ResetCase{"atapi_by_default",
                  DeviceConfig{.kind = DeviceKind::Atapi},
                  {0x00},
                  0x01,
                  0x01,
                  0x01,
                  0x14,
                  0xEB},
        // Not a disk command: aborted with its interrupt (at the end of the
        // busy time), and no signature.
        ResetCase{"ata",
                  device(DeviceKind::Ata),
                  {0x80, 0x80, 0x51, 0x51},
                  0x04,
                  0x77,
                  0x77,
                  0x77,
                  0x77,
                  1},
        ResetCase{
            "ata_at_once", device(DeviceKind::Ata, 0), {0x51}, 0x04, 0x77, 0x77, 0x77, 0x77, 1},
        ResetCase{"ata_by_default",
                  DeviceConfig{.kind = DeviceKind::Ata},
                  {0x51},
                  0x04,
                  0x77,
                  0x77,
                  0x77,
                  0x77,
                  1},
        ResetCase{"ata_as_before",
                  as_before(device(DeviceKind::Ata)),
                  {0x80, 0x80, 0x51},
                  0x04,
                  0x77,
                  0x77,
                  0x77,
                  0x77,
                  0},
        ResetCase{"ata_abort_status_from_the_file",
                  [] {
                    DeviceConfig d = device(DeviceKind::Ata, 0);
                    d.abort_status = 0x41;  // QEMU's
                    return d;
                  }(),
                  {0x41},
                  0x04,
                  0x77,
                  0x77,
                  0x77,
                  0x77,
                  1},
        ResetCase{"atapi_stuck_busy", device(DeviceKind::Atapi, 2, true),
                  std::vector<uint8_t>(200, 0x80), 0x01, 0x01, 0x01, 0x14, 0xEB},
        // A reset that never ends never interrupts.
        ResetCase{"ata_stuck_busy", device(DeviceKind::Ata, 0, true),
                  std::vector<uint8_t>(200, 0x80), 0x04, 0x77, 0x77, 0x77, 0x77, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Devices, AtapiAbortsReadBufferAndRaisesItsIrqAsOftenAsConfigured) {
  for (bool before : {false, true}) {
    for (uint32_t per_command : {0u, 1u, 2u, 5u}) {
      // Bit 4 is SERV on a packet device: no service request, 0x41 (QEMU's
      // answer); the machine file's abort_status gives the 0x51 of before.
      DeviceConfig d = device(DeviceKind::Atapi);
      if (before) d = as_before(d);
      d.irqs_per_command = per_command;
      d.irq = 15;
      DeviceBench bench(d);
      bench.out(7, kReadBuffer);
      EXPECT_EQ(bench.in(7), before ? 0x51 : 0x41) << per_command;
      EXPECT_EQ(bench.in(1), 0x04) << per_command;
      // The BIOS routine ends each interrupt, so all of them arrive.
      for (int i = 0; i < 5; ++i) bench.machine().instruction_boundary();
      EXPECT_EQ(bench.machine().interrupts_delivered, per_command) << "abort_irq is not 0xE4's";
    }
  }
}

TEST(Devices, AtaDiskTakesReadBufferOffersItsBufferAndRaisesItsIrq) {
  DeviceBench bench(device(DeviceKind::Ata), 0);
  bench.out(7, kReadBuffer);
  EXPECT_EQ(bench.in(7), 0x58);
  EXPECT_EQ(bench.machine().interrupts_delivered, 1u);
  for (int i = 0; i < 511; ++i) ASSERT_EQ(bench.in(0), 0x00) << i;
  EXPECT_EQ(bench.in(7), 0x58) << "one byte still to come";
  bench.in(0);
  EXPECT_EQ(bench.in(7), 0x50);
}

TEST(Devices, InterruptsGoToTheChannelsLineUnlessTheMachineFileMovesThem) {
  const struct {
    int position;
    int irq;  // -1: the channel's
    int delivered;
  } cases[] = {{0, -1, 14}, {3, -1, 15}, {5, -1, 11}, {6, -1, 10}, {5, 15, 15}, {1, 9, 9}};
  for (const auto& c : cases) {
    DeviceConfig d = device(DeviceKind::Atapi);
    d.irq = c.irq;
    DeviceBench bench(d, c.position);
    bench.out(7, kReadBuffer);
    EXPECT_EQ(bench.machine().interrupts_delivered, 0u) << "delivered at the next boundary";
    bench.machine().instruction_boundary();
    EXPECT_EQ(bench.trace("irq"), std::vector<std::string>{"irq " + std::to_string(c.delivered)})
        << c.position;
  }
}

TEST(Devices, RegistersKeepWhatWasLastWrittenThroughCommands) {
  for (DeviceKind kind : {DeviceKind::Atapi, DeviceKind::Ata}) {
    DeviceBench bench(device(kind));
    const uint8_t written[] = {0x00, 0x3C, 0x5A, 0xA5, 0x12, 0x34};  // registers 0-5
    for (int reg = 1; reg <= 5; ++reg) bench.out(reg, written[reg]);
    bench.out(7, kReadBuffer);
    for (int reg = 2; reg <= 5; ++reg) EXPECT_EQ(bench.in(reg), written[reg]) << reg;
    // Writing features does not change the error register.
    EXPECT_EQ(bench.in(1), kind == DeviceKind::Ata ? 0x00 : 0x04);
    EXPECT_EQ(bench.in(6), bench.select_value());
  }
}

TEST(Devices, UnknownCommandsAreAbortedWithAnInterruptUnlessAbortIrqIsOff) {
  const struct {
    DeviceKind kind;
    bool before;
    uint8_t status;
    uint64_t interrupts;
  } cases[] = {{DeviceKind::Atapi, false, 0x41, 1},
               {DeviceKind::Atapi, true, 0x51, 0},
               {DeviceKind::Ata, false, 0x51, 1},
               {DeviceKind::Ata, true, 0x51, 0},
               {DeviceKind::Talmero, false, 0x41, 1}};
  for (const auto& c : cases) {
    DeviceBench bench(c.before ? as_before(device(c.kind)) : device(c.kind));
    bench.out(7, 0xC8);  // READ DMA: none of the models has it
    EXPECT_EQ(bench.in(7), c.status) << int(c.kind) << c.before;
    EXPECT_EQ(bench.in(1), 0x04);
    bench.machine().instruction_boundary();
    EXPECT_EQ(bench.machine().interrupts_delivered, c.interrupts) << int(c.kind) << c.before;
  }
}

TEST(Devices, ABusyDeviceTakesNoCommandButDeviceReset) {
  DeviceConfig d = device(DeviceKind::Atapi, 2, true);
  DeviceBench bench(d);
  bench.out(7, kDeviceReset);
  bench.out(7, kReadBuffer);
  bench.machine().instruction_boundary();
  EXPECT_EQ(bench.machine().interrupts_delivered, 0u);
  EXPECT_EQ(bench.in(7), 0x80);

  DeviceBench slow(device(DeviceKind::Atapi, 3));
  slow.out(7, kDeviceReset);
  slow.out(7, kReadBuffer);   // ignored: still busy
  slow.out(7, kDeviceReset);  // starts the busy time again
  EXPECT_EQ(slow.status_reads(4), (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x00}));
  slow.machine().instruction_boundary();
  EXPECT_EQ(slow.machine().interrupts_delivered, 0u);
}

TEST(Devices, AnEmptyPositionReadsFFAndDropsWritesWhileItsNeighbourKeepsItsOwn) {
  // Device 0 of 0x1E8, device 1 missing, as before: it floats.
  DeviceBench bench(device(DeviceKind::Atapi), 4, {.absent_device = vpc::AbsentDevice::Float});
  bench.out(2, 0x42);
  bench.out(6, 0xB0);
  for (int reg = 0; reg <= 7; ++reg) EXPECT_EQ(bench.in(reg), 0xFF) << reg;
  bench.out(2, 0x99);          // dropped
  bench.out(7, kDeviceReset);  // dropped
  bench.out(6, 0xA0);
  EXPECT_EQ(bench.in(2), 0x42);
  EXPECT_EQ(bench.in(7), 0x00) << "no reset reached the device";

  // A channel with no device at all, and a port no channel has.
  EXPECT_EQ(bench.machine().port_in(0x177), 0xFF);
  EXPECT_EQ(bench.machine().port_in(0x1F5), 0xFF);
  EXPECT_EQ(bench.machine().port_in(0x300), 0xFF);
}

// A missing device beside a present one, by the channel's rule. The host
// writes every register with the master selected, then selects the slave.
TEST(Channels, AMissingDeviceBesideAPresentOneReadsAsItsChannelsRuleSays) {
  using vpc::AbsentDevice;
  const uint8_t written[8] = {0x00, 0x3C, 0x5A, 0xA5, 0x12, 0x34, 0xA0, 0x00};
  struct Case {
    const char* what;
    vpc::ChannelConfig bus;
    // data, error, sector count, sector number, cylinders, drive/head, status;
    // then the alternate status.
    std::vector<uint8_t> reads;
  };
  const Case cases[] = {
      // QEMU and Bochs: status and error 0x00, the rest as every device of
      // the bus latched it (drive/head the slave's select).
      {"zero", {}, {0x00, 0x00, 0x5A, 0xA5, 0x12, 0x34, 0xB0, 0x00, 0x00}},
      {"float", {.absent_device = AbsentDevice::Float}, std::vector<uint8_t>(9, 0xFF)},
      {"float, DD7 held low",
       {.empty_bus = 0x7F, .absent_device = AbsentDevice::Float},
       std::vector<uint8_t>(9, 0x7F)},
      // The master's own registers: its error and status of the aborted
      // READ BUFFER, its select.
      {"mirror",
       {.absent_device = AbsentDevice::Mirror},
       {0x00, 0x04, 0x5A, 0xA5, 0x12, 0x34, 0xA0, 0x41, 0x41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceBench bench(device(DeviceKind::Atapi), 4, c.bus);  // 0x1E8's master
    for (int reg = 1; reg <= 5; ++reg) bench.out(reg, written[reg]);
    bench.out(7, kReadBuffer);
    bench.machine().instruction_boundary();
    bench.out(6, 0xB0);
    std::vector<uint8_t> got;
    for (int reg = 0; reg <= 7; ++reg) got.push_back(bench.in(reg));
    got.push_back(bench.machine().port_in(vpc::kChannels[2].control()));
    EXPECT_EQ(got, c.reads);
    // A command for the missing device reaches nobody.
    bench.out(7, kDeviceReset);
    bench.out(6, 0xA0);
    EXPECT_EQ(bench.in(7), 0x41) << "the master's status of its READ BUFFER";
    EXPECT_EQ(bench.in(5), 0x34);
  }
}

// A channel with no device at all reads its empty-bus value in every
// register, the alternate status included, whatever is written.
TEST(Channels, AnEmptyChannelReadsItsEmptyBusValue) {
  for (uint8_t value : {0xFF, 0x7F, 0x00}) {
    for (vpc::AbsentDevice rule : {vpc::AbsentDevice::Zero, vpc::AbsentDevice::Mirror}) {
      vpc::MachineConfig config;
      config.channels[1] = {.empty_bus = value, .absent_device = rule};
      vpc::Machine m(config);
      for (uint8_t select : {0xA0, 0xB0}) {
        m.port_out(0x176, select);
        m.port_out(0x172, 0x55);
        m.port_out(0x177, kDeviceReset);
        for (uint16_t port = 0x170; port <= 0x177; ++port)
          EXPECT_EQ(m.port_in(port), value) << std::hex << port << " " << int(select);
        EXPECT_EQ(m.port_in(0x376), value);
      }
      // The other channels keep the floating bus.
      EXPECT_EQ(m.port_in(0x1F7), 0xFF);
    }
  }
}

TEST(Devices, PowerOnShowsThePacketSignatureWithoutBusyTime) {
  DeviceBench atapi(device(DeviceKind::Atapi));
  EXPECT_EQ(atapi.in(7), 0x00);
  EXPECT_EQ(atapi.in(5), 0xEB);
  EXPECT_EQ(atapi.in(4), 0x14);
  DeviceBench disk(device(DeviceKind::Ata));
  EXPECT_EQ(disk.in(7), 0x50);
  EXPECT_EQ(disk.in(5), 0x00);
}

// The IDENTIFY commands: a disk answers the first and aborts the second, a
// packet device (a TALMERO drive before its loader wakes too) aborts the
// first with its signature and answers the second; an answer is 256 words
// through the 16-bit data register, with one interrupt, the status showing
// the data request until the last word is read.
TEST(Devices, IdentifyAnswersByKindWithTheTextsOfTheMachineFile) {
  const struct {
    const char* name;
    DeviceKind kind;
    uint8_t command;
    bool answers;
    uint8_t status_during, status_after;  // answered: with and after the words; else the abort's
    uint16_t configuration;
    std::string model, serial, revision;
  } cases[] = {
      {"disk", DeviceKind::Ata, 0xEC, true, 0x58, 0x50, 0x0040, "VULM VIRTUAL DISK", "VPC00003",
       "1.0"},
      {"disk, packet command", DeviceKind::Ata, 0xA1, false, 0x51, 0x51, 0, "", "", ""},
      {"cd", DeviceKind::Atapi, 0xA1, true, 0x58, 0x50, 0x85C0, "VULM VIRTUAL CD-ROM", "VPC00003",
       "1.0"},
      {"cd, disk command", DeviceKind::Atapi, 0xEC, false, 0x41, 0x41, 0, "", "", ""},
      {"talmero", DeviceKind::Talmero, 0xA1, true, 0x58, 0x50, 0x85C0, "TALMERO CD-ROM", "VPC00003",
       "1.05"},
      {"talmero, disk command", DeviceKind::Talmero, 0xEC, false, 0x41, 0x41, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceBench bench(device(c.kind));
    // Registers the abort of a packet device sets back to its signature.
    bench.out(4, 0x33);
    bench.out(5, 0x44);
    bench.out(7, c.command);
    EXPECT_EQ(bench.in(7), c.status_during);
    bench.machine().instruction_boundary();
    EXPECT_EQ(bench.trace("irq"), std::vector<std::string>{"irq 15"});
    if (!c.answers) {
      EXPECT_EQ(bench.in(1), 0x04);
      bool packet = c.kind != DeviceKind::Ata;
      EXPECT_EQ(bench.in(4), packet ? 0x14 : 0x33);
      EXPECT_EQ(bench.in(5), packet ? 0xEB : 0x44);
      continue;
    }
    vpc::IdentifyWords words{};
    for (uint16_t& w : words) {
      ASSERT_EQ(bench.in(7), c.status_during);
      w = bench.machine().port_in16(bench.base());
    }
    EXPECT_EQ(bench.in(7), c.status_after);
    EXPECT_EQ(words[0], c.configuration);
    EXPECT_EQ(vpc::ata_string(words.data(), vpc::kModelWord, 40), c.model);
    EXPECT_EQ(vpc::ata_string(words.data(), vpc::kSerialWord, 20), c.serial);
    EXPECT_EQ(vpc::ata_string(words.data(), vpc::kFirmwareRevisionWord, 8), c.revision);
    // The first character of a string is its word's high byte.
    EXPECT_EQ(words[vpc::kModelWord] >> 8, c.model[0]);
    EXPECT_EQ(bench.trace("inw").size(), 256u);
    // After the last word, the data register reads as it did before.
    EXPECT_EQ(bench.machine().port_in16(bench.base()), 0x0000);
  }
}

TEST(Devices, IdentifyTextsComeFromTheMachineFileAndANewCommandEndsTheWords) {
  DeviceConfig d = device(DeviceKind::Atapi);
  d.model = "HL-DT-ST DVDRAM GH24NSB0";
  d.serial = "K8OE3JE4422";
  d.firmware_revision = "LW00";
  DeviceBench bench(d);
  bench.out(7, 0xA1);
  vpc::IdentifyWords words{};
  for (uint16_t& w : words) w = bench.machine().port_in16(bench.base());
  EXPECT_EQ(vpc::ata_string(words.data(), vpc::kModelWord, 40), "HL-DT-ST DVDRAM GH24NSB0");
  EXPECT_EQ(vpc::ata_string(words.data(), vpc::kSerialWord, 20), "K8OE3JE4422");
  EXPECT_EQ(vpc::ata_string(words.data(), vpc::kFirmwareRevisionWord, 8), "LW00");
  // Half the words, then DEVICE RESET: the request is over.
  bench.out(7, 0xA1);
  for (int i = 0; i < 128; ++i) bench.machine().port_in16(bench.base());
  EXPECT_EQ(bench.in(7), 0x58);
  bench.out(7, kDeviceReset);
  EXPECT_EQ(bench.status_reads(3), (std::vector<uint8_t>{0x80, 0x80, 0x00}));
  EXPECT_EQ(bench.machine().port_in16(bench.base()), 0x0000);
}

// A 16-bit read anywhere but the data register reads the port and the next,
// as an 8-bit bus does; where nothing answers, 0xFFFF.
TEST(Devices, SixteenBitReadsOfOtherPorts) {
  DeviceBench bench(device(DeviceKind::Atapi));
  EXPECT_EQ(bench.machine().port_in16(static_cast<uint16_t>(bench.base() + 4)), 0xEB14);
  EXPECT_EQ(bench.machine().port_in16(0x1F0), 0xFFFF) << "the primary channel has no device";
  EXPECT_EQ(bench.machine().port_in16(0x0300), 0xFFFF);
}

}  // namespace
