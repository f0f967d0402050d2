// SPDX-License-Identifier: GPL-2.0-or-later
// The IDE device models seen from the ports: DEVICE RESET and its busy
// reads, the packet signature, READ BUFFER and its interrupts, registers
// that keep what was written, empty positions, and the busy fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "vpc/machine.h"

namespace {

using vpc::DeviceConfig;
using vpc::DeviceKind;

// Drives one IDE device at a time through its port registers and checks what a program would read
// back. Each test sets up a DeviceConfig, puts it in a DeviceBench, writes registers and commands,
// then looks at status, registers, delivered interrupts or trace lines. Time passes in two ways
// here: status reads use up the busy time after a reset, and instruction_boundary lets pending
// interrupts in. So the number and order of these calls are part of what is tested.
constexpr uint8_t kDeviceReset = 0x08;
constexpr uint8_t kReadBuffer = 0xE4;

// One device at a position of an otherwise empty machine, with every
// interrupt line open, reached through the ports.
class DeviceBench {
 public:
  // The position argument replaces whatever the config holds. The trace is attached before select,
  // so the trace of each bench begins with the write that selects the device.
  explicit DeviceBench(DeviceConfig device, int position = 3) : position_(position) {
    device.position = position;
    vpc::MachineConfig config;
    config.master_mask = 0x00;
    config.slave_mask = 0x00;
    config.devices = {device};
    machine_ = std::make_unique<vpc::Machine>(config);
    scope_ = std::make_unique<vpc::CurrentMachine>(*machine_);
    trace_file_ = open_memstream(&trace_buffer_, &trace_size_);
    trace_ = std::make_unique<vpc::Trace>(trace_file_);
    machine_->set_trace(trace_.get());
    select();
  }
  ~DeviceBench() {
    // The machine lets go of the trace before its stream is closed and the buffer freed.
    machine_->set_trace(nullptr);
    std::fclose(trace_file_);
    std::free(trace_buffer_);
  }
  // The trace lines so far that start with prefix.
  std::vector<std::string> trace(const std::string& prefix) {
    // A memory stream brings its buffer pointer and size up to date only on a flush or close;
    // without this the string below could miss the latest lines or use an old pointer.
    std::fflush(trace_file_);
    return testing_support::trace_lines(std::string(trace_buffer_, trace_size_), prefix);
  }
  uint16_t base() const { return vpc::kChannels[position_ / 2].base; }
  // Bit 4 of the drive register picks the device: position 3 is device 1 of the second channel, so
  // 0xB0.
  uint8_t select_value() const { return position_ % 2 ? 0xB0 : 0xA0; }
  void select() { out(6, select_value()); }
  // Registers count from the channel's base: 0 data, 1 error (features when written), 2 sector
  // count, 3 sector number, 4 and 5 cylinder low and high, 6 drive select, 7 status (command when
  // written).
  uint8_t in(int reg) { return machine_->port_in(static_cast<uint16_t>(base() + reg)); }
  void out(int reg, uint8_t v) { machine_->port_out(static_cast<uint16_t>(base() + reg), v); }
  // Reading has an effect: each read uses up one of the busy reads, so a test must not read the
  // status more often than it means to.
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

// One device and what it must show after DEVICE RESET. The length of status also sets how many
// times the test reads the status before it turns to the other registers.
struct ResetCase {
  const char* name;
  DeviceConfig config;
  std::vector<uint8_t> status;  // the first status reads after the reset
  uint8_t error, sector_count, sector_number, cylinder_low, cylinder_high;
};

class DeviceReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(DeviceReset, LeavesItsStatusAndRegisters) {
  const ResetCase& c = GetParam();
  // 0x77 is neither a signature value nor zero, so a register that the reset left alone can be
  // told from one it set.
  DeviceBench bench(c.config);
  // Whatever was there before, the reset decides the cylinders.
  for (int reg = 2; reg <= 5; ++reg) bench.out(reg, 0x77);
  bench.out(7, kDeviceReset);
  EXPECT_EQ(bench.status_reads(static_cast<int>(c.status.size())), c.status);
  EXPECT_EQ(bench.in(1), c.error);
  EXPECT_EQ(bench.in(2), c.sector_count);
  EXPECT_EQ(bench.in(3), c.sector_number);
  EXPECT_EQ(bench.in(4), c.cylinder_low);
  EXPECT_EQ(bench.in(5), c.cylinder_high);
  EXPECT_EQ(bench.machine().interrupts_delivered, 0u) << "a reset raises no interrupt";
}

// Each list holds one 0x80 per configured busy read, then the status the device settles on: 0x00
// for a packet device, 0x51 for a disk. With 5 busy reads the sixth read is the first 0x00. A
// stuck device still shows 0x80 after 200 reads, though its other registers already hold their
// values. The disk keeps 0x77 in sector count and number, but its cylinders are cleared.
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
        // Not a disk command: aborted, and no signature.
        ResetCase{
            "ata", device(DeviceKind::Ata), {0x80, 0x80, 0x51, 0x51}, 0x04, 0x77, 0x77, 0x00, 0x00},
        ResetCase{"ata_at_once", device(DeviceKind::Ata, 0), {0x51}, 0x04, 0x77, 0x77, 0x00, 0x00},
        ResetCase{"atapi_stuck_busy", device(DeviceKind::Atapi, 2, true),
                  std::vector<uint8_t>(200, 0x80), 0x01, 0x01, 0x01, 0x14, 0xEB},
        ResetCase{"ata_stuck_busy", device(DeviceKind::Ata, 0, true),
                  std::vector<uint8_t>(200, 0x80), 0x04, 0x77, 0x77, 0x00, 0x00}),
    [](const auto& param) { return std::string(param.param.name); });

// An aborted command still interrupts here, unlike an unknown one. Five boundaries are enough for
// the largest case, and in the smaller ones they show that no extra interrupt follows.
TEST(Devices, AtapiAbortsReadBufferAndRaisesItsIrqAsOftenAsConfigured) {
  for (uint32_t per_command : {0u, 1u, 2u, 5u}) {
    DeviceConfig d = device(DeviceKind::Atapi);
    d.irqs_per_command = per_command;
    d.irq = 15;
    DeviceBench bench(d);
    bench.out(7, kReadBuffer);
    EXPECT_EQ(bench.in(7), 0x51) << per_command;
    EXPECT_EQ(bench.in(1), 0x04) << per_command;
    // The BIOS routine ends each interrupt, so all of them arrive.
    for (int i = 0; i < 5; ++i) bench.machine().instruction_boundary();
    EXPECT_EQ(bench.machine().interrupts_delivered, per_command);
  }
}

// Status 0x58 is 0x50 with the data request bit 0x08 set. The bit must stay through 511 of the 512
// bytes and drop with the last one.
TEST(Devices, AtaDiskTakesReadBufferOffersItsBufferAndRaisesItsIrq) {
  DeviceBench bench(device(DeviceKind::Ata), 0);
  bench.out(7, kReadBuffer);
  EXPECT_EQ(bench.in(7), 0x58);
  // The interrupt is in by the first status read, without a boundary called for it.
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
  // Position / 2 is the channel, so 0, 3, 5 and 6 cover all four default lines. The last two cases
  // set a line of their own, which wins over the channel's: position 5 goes to 15 instead of 11.
  for (const auto& c : cases) {
    DeviceConfig d = device(DeviceKind::Atapi);
    d.irq = c.irq;
    DeviceBench bench(d, c.position);
    bench.out(7, kReadBuffer);
    // This must come straight after the command, before anything that could let the interrupt in.
    EXPECT_EQ(bench.machine().interrupts_delivered, 0u) << "delivered at the next boundary";
    bench.machine().instruction_boundary();
    EXPECT_EQ(bench.trace("irq"), std::vector<std::string>{"irq " + std::to_string(c.delivered)})
        << c.position;
  }
}

TEST(Devices, RegistersKeepWhatWasLastWrittenThroughCommands) {
  for (DeviceKind kind : {DeviceKind::Atapi, DeviceKind::Ata}) {
    DeviceBench bench(device(kind));
    // Entry 0 only fills the place of the data register, so that the index is the register number;
    // the loop starts at 1.
    const uint8_t written[] = {0x00, 0x3C, 0x5A, 0xA5, 0x12, 0x34};  // registers 0-5
    for (int reg = 1; reg <= 5; ++reg) bench.out(reg, written[reg]);
    bench.out(7, kReadBuffer);
    for (int reg = 2; reg <= 5; ++reg) EXPECT_EQ(bench.in(reg), written[reg]) << reg;
    // Writing features does not change the error register.
    EXPECT_EQ(bench.in(1), kind == DeviceKind::Ata ? 0x00 : 0x04);
    EXPECT_EQ(bench.in(6), bench.select_value());
  }
}

TEST(Devices, UnknownCommandsAreAbortedWithoutAnInterrupt) {
  DeviceBench bench(device(DeviceKind::Atapi));
  bench.out(7, 0xEC);  // IDENTIFY DEVICE: not for a packet device
  EXPECT_EQ(bench.in(7), 0x51);
  EXPECT_EQ(bench.in(1), 0x04);
  bench.machine().instruction_boundary();
  EXPECT_EQ(bench.machine().interrupts_delivered, 0u);
}

// Had READ BUFFER been taken, the packet device would have raised an interrupt and shown 0x51.
// Neither happens, in the stuck device or in the slow one, which ends on the 0x00 of a finished
// reset.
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
  DeviceBench bench(device(DeviceKind::Atapi), 4);  // device 0 of 0x1E8, device 1 empty
  // Device 0 is still selected from the constructor, so it is the one that gets 0x42.
  bench.out(2, 0x42);
  bench.out(6, 0xB0);
  for (int reg = 0; reg <= 7; ++reg) EXPECT_EQ(bench.in(reg), 0xFF) << reg;
  bench.out(2, 0x99);          // dropped
  bench.out(7, kDeviceReset);  // dropped
  bench.out(6, 0xA0);
  // A write that leaked through would show here: 0x99 from the register write, or 0x01 from the
  // reset's signature.
  EXPECT_EQ(bench.in(2), 0x42);
  // The device has two busy reads configured, so after a reset the first read would be 0x80.
  EXPECT_EQ(bench.in(7), 0x00) << "no reset reached the device";

  // A channel with no device at all, and a port no channel has.
  EXPECT_EQ(bench.machine().port_in(0x177), 0xFF);
  EXPECT_EQ(bench.machine().port_in(0x1F5), 0xFF);
  EXPECT_EQ(bench.machine().port_in(0x300), 0xFF);
}

// The configs ask for two busy reads, yet the first status read is already the settled one: the
// busy time belongs to the reset command, not to power-on. The disk shows 0x50 here, not the 0x51
// it has after a reset.
TEST(Devices, PowerOnShowsThePacketSignatureWithoutBusyTime) {
  DeviceBench atapi(device(DeviceKind::Atapi));
  EXPECT_EQ(atapi.in(7), 0x00);
  EXPECT_EQ(atapi.in(5), 0xEB);
  EXPECT_EQ(atapi.in(4), 0x14);
  DeviceBench disk(device(DeviceKind::Ata));
  EXPECT_EQ(disk.in(7), 0x50);
  EXPECT_EQ(disk.in(5), 0x00);
}

}  // namespace
