// SPDX-License-Identifier: GPL-2.0-or-later
// The port map: device blocks install the ranges they answer; nothing else
// answers (0xFF). And the machine's own map, with its register names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vpc/board/port_map.h"
#include "vpc/machine.h"
#include "vpc/trace.h"

namespace {

// A device that remembers what reached it.
struct Recorder {
  uint8_t answer = 0;
  std::vector<std::string> seen;
  uint8_t read(uint16_t offset) {
    seen.push_back("r" + std::to_string(offset));
    return static_cast<uint8_t>(answer + offset);
  }
  void write(uint16_t offset, uint8_t value) {
    seen.push_back("w" + std::to_string(offset) + "=" + std::to_string(value));
  }
};

vpc::PortRange recorder_ports(uint16_t base, uint16_t count, Recorder& r) {
  return vpc::member_ports<Recorder, &Recorder::read, &Recorder::write>(base, count, r);
}

TEST(PortMap, RangesGetOffsetsAndNothingElseAnswers) {
  vpc::PortMap ports;
  Recorder a{0x40, {}};
  ports.install(recorder_ports(0x1F0, 8, a));
  EXPECT_EQ(ports.read(0x1EF), 0xFF);
  EXPECT_EQ(ports.read(0x1F0), 0x40);
  EXPECT_EQ(ports.read(0x1F7), 0x47);
  EXPECT_EQ(ports.read(0x1F8), 0xFF);
  ports.write(0x1F5, 0x12);
  ports.write(0x1F8, 0x34);  // dropped
  EXPECT_EQ(a.seen, (std::vector<std::string>{"r0", "r7", "w5=18"}));
  EXPECT_FALSE(ports.mapped(0x1F8));
  EXPECT_TRUE(ports.mapped(0x1F0));
}

TEST(PortMap, ALaterRangeReplacesAndRemoveLeavesNothing) {
  vpc::PortMap ports;
  Recorder virtual_channel{0x10, {}}, pass_through{0x80, {}};
  ports.install(recorder_ports(0x170, 8, virtual_channel));
  ports.install(recorder_ports(0x170, 8, pass_through));
  EXPECT_EQ(ports.read(0x173), 0x83);
  EXPECT_TRUE(virtual_channel.seen.empty());
  ports.remove(0x170, 8);
  EXPECT_EQ(ports.read(0x173), 0xFF);
  ports.write(0x173, 1);
  EXPECT_EQ(pass_through.seen.size(), 1u);
  // The top of the port space and a range without handlers.
  ports.install(vpc::PortRange{0xFFFE, 2, nullptr, nullptr, nullptr});
  EXPECT_TRUE(ports.mapped(0xFFFF));
  EXPECT_EQ(ports.read(0xFFFF), 0xFF);
  ports.write(0xFFFF, 0);
}

TEST(PortMap, TheMachineMapsItsChannelsAndPic) {
  vpc::Machine m(vpc::MachineConfig::default_machine());
  struct Case {
    uint16_t port;
    const char* name;
  };
  const Case mapped[] = {
      {0x1F0, "01F0 data, channel 0"},
      {0x1F5, "01F5 cylinder high, channel 0"},
      {0x177, "0177 status/command, channel 1"},
      {0x1E8, "01E8 data, channel 2"},
      {0x16F, "016F status/command, channel 3"},
      {0x3F6, "03F6 alternate status/device control, channel 0"},
      {0x376, "0376 alternate status/device control, channel 1"},
      {0x3EE, "03EE alternate status/device control, channel 2"},
      {0x36E, "036E alternate status/device control, channel 3"},
      {0x20, "0020 master 8259 command"},
      {0xA1, "00A1 slave 8259 mask"},
  };
  for (const Case& c : mapped) {
    EXPECT_TRUE(m.ports.mapped(c.port)) << c.name;
    EXPECT_EQ(vpc::port_name(c.port), c.name);
  }
  for (uint16_t port : {0x1F8, 0x3F7, 0x60, 0x64, 0x22, 0x1E7, 0x160, 0x377}) {
    EXPECT_FALSE(m.ports.mapped(port)) << std::hex << port;
    EXPECT_EQ(vpc::port_name(port), "");
    EXPECT_EQ(m.port_in(port), 0xFF) << std::hex << port;
  }
  EXPECT_EQ(vpc::task_file_port(1, vpc::TaskFile::CylinderHigh), 0x175);
  EXPECT_EQ(m.port_in(0x21), 0xB8) << "the master's mask as the machine file sets it";
}

TEST(PortMap, AlternateStatusReadsAsTheSelectedDevicesStatus) {
  // Default machine: a hard disk at position 0 (channel 0 master), the
  // TALMERO drive at position 2 (channel 1 master), nothing at 1 or 3; the
  // drive shows busy twice after DEVICE RESET.
  vpc::MachineConfig config = vpc::MachineConfig::default_machine();
  config.devices[1].reset_busy_reads = 2;
  vpc::Machine m(config);
  struct Case {
    int channel;
    uint8_t select;
  };
  for (const Case& c : {Case{0, 0xA0}, Case{1, 0xA0}, Case{1, 0xB0}, Case{2, 0xA0}}) {
    uint16_t control = vpc::kChannels[c.channel].control();
    m.port_out(vpc::task_file_port(c.channel, vpc::TaskFile::DriveHead), c.select);
    EXPECT_EQ(m.port_in(control),
              m.port_in(vpc::task_file_port(c.channel, vpc::TaskFile::StatusCommand)))
        << vpc::port_name(control) << " select " << std::hex << int(c.select);
    m.port_out(control, 0x02);  // taken, without effect
  }
  EXPECT_EQ(m.port_in(vpc::kChannels[1].control()), 0x00)
      << "slave 1 is missing beside its master, still selected";
  // The busy reads after DEVICE RESET count on either register.
  m.port_out(vpc::task_file_port(1, vpc::TaskFile::DriveHead), 0xA0);
  m.port_out(vpc::task_file_port(1, vpc::TaskFile::StatusCommand), 0x08);
  EXPECT_EQ(m.port_in(vpc::kChannels[1].control()), 0x80);
  EXPECT_EQ(m.port_in(vpc::task_file_port(1, vpc::TaskFile::StatusCommand)), 0x80);
  EXPECT_NE(m.port_in(vpc::kChannels[1].control()), 0x80) << "two busy reads, then ready";
}

TEST(PortMap, ThePlatformPathGoesThroughTheMap) {
  // A device installed in place of channel 1 sees the machine's accesses,
  // counted and traced as any other.
  vpc::Machine m(vpc::MachineConfig::default_machine());
  Recorder outside{0x55, {}};
  m.ports.install(recorder_ports(vpc::kChannels[1].base, 8, outside));
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  vpc::Trace trace(out);
  m.set_trace(&trace);
  uint16_t sector_number = vpc::task_file_port(1, vpc::TaskFile::SectorNumber);
  uint16_t cylinder_low = vpc::task_file_port(1, vpc::TaskFile::CylinderLow);
  EXPECT_EQ(m.port_in(sector_number), 0x58);
  m.port_out(cylinder_low, 0x9A);
  m.set_trace(nullptr);
  std::fclose(out);
  EXPECT_EQ(std::string(text, size),
            vpc::in_line(sector_number, 0x58) + "\n" + vpc::out_line(cylinder_low, 0x9A) + "\n");
  EXPECT_EQ(std::string(text, size), "in 0173 58\nout 0174 9A\n");
  std::free(text);
  EXPECT_EQ(outside.seen, (std::vector<std::string>{"r3", "w4=154"}));
  EXPECT_EQ(m.port_reads, 1u);
  EXPECT_EQ(m.port_writes, 1u);
  // Channel 0 is still the machine's: the hard disk's cylinder register.
  m.port_out(vpc::task_file_port(0, vpc::TaskFile::CylinderLow), 0x21);
  EXPECT_EQ(m.port_in(vpc::task_file_port(0, vpc::TaskFile::CylinderLow)), 0x21);
}

}  // namespace
