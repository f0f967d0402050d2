// SPDX-License-Identifier: GPL-2.0-or-later
// The description of a virtual PC: video adapter, interrupt masks, bus
// timing and the devices at the eight IDE positions. Read from TOML; every
// key is optional, and a key that is unknown, of the wrong type or out of
// range is refused with the file, line and key named.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vpc {

enum class DeviceKind { Talmero, Atapi, Ata };

struct ForcedReply {
  uint64_t exchange;  // counted from 1 since power-on
  uint8_t reply;      // 0-127
};

struct DeviceFaults {
  uint64_t seed = 1;
  double frame_error_rate = 0.0;      // chance per frame that one bit of one byte flips
  uint64_t stop_after_exchanges = 0;  // 0: never stops acknowledging
  bool stuck_busy = false;            // status stays 0x80 after DEVICE RESET
  std::vector<ForcedReply> replies;
};

struct DeviceConfig {
  int position = 0;  // 0-7
  DeviceKind kind = DeviceKind::Talmero;
  int irq = -1;  // -1: the channel's own (14, 15, 11, 10)
  std::string version = "1.05";
  std::string record;  // 56 hex digits, or empty
  uint16_t flash_id = 0x5441;
  uint32_t flash_size = 1048576;
  uint32_t reset_busy_reads = 0;
  // The status a command the device aborts leaves; unset: its kind's (see
  // TaskFileDevice).
  std::optional<uint8_t> abort_status;
  // An aborted command other than 0xE4 (the disk's DEVICE RESET, a code the
  // device does not know) raises the IRQ once when it ends.
  bool abort_irq = true;
  uint32_t ack_reads = 0;
  uint32_t release_reads = 0;
  uint32_t irqs_per_command = 1;
  uint32_t page_program_us = 0;
  // What IDENTIFY DEVICE (a disk) or IDENTIFY PACKET DEVICE (a packet
  // device) answers: printable ASCII of at most 40, 20 and 8 characters;
  // unset: the kind's own (see identify_data.h).
  std::optional<std::string> model, serial, firmware_revision;
  DeviceFaults faults;
};

// The lengths of the IDENTIFY data's text fields.
inline constexpr size_t kModelLength = 40, kSerialLength = 20, kFirmwareRevisionLength = 8;

// A channel of the real PC passed through to the machine (see host_channel.h).
struct HostChannelConfig {
  int channel = 1;  // 0-3: primary, secondary, tertiary, quaternary
  int irq = -1;     // -1: the channel's own (14, 15, 11, 10)
  // The channel's bus-master block (the IDE function's BAR4, +8 for the
  // secondary); -1: found on the PCI bus before the run, 0: none.
  int32_t bus_master = -1;
  // Go on without a bus-master block: no interrupt is ever seen.
  bool no_bus_master = false;
};

// What a channel's registers read where the selected device is missing but
// the other one is there.
enum class AbsentDevice {
  Zero,    // status, alternate status and error 0x00, the rest as last written (QEMU, Bochs)
  Float,   // the channel's empty-bus value, as if the channel were empty
  Mirror,  // what the present device answers, as some controllers do
};

// The bus of one channel of the virtual PC.
struct ChannelConfig {
  // What every register reads while no device at all is on the channel:
  // 0xFF where the bus floats, 0x7F where a pull-down holds DD7 low, 0x00
  // as QEMU's and Bochs's controllers answer for a channel without devices.
  uint8_t empty_bus = 0xFF;
  AbsentDevice absent_device = AbsentDevice::Zero;
};

inline constexpr const char* kChannelNames[4] = {"primary", "secondary", "tertiary", "quaternary"};

struct MachineConfig {
  bool mono = false;  // video.adapter = "mono"
  uint16_t page_offset = 0;
  uint8_t master_mask = 0xB8;
  uint8_t slave_mask = 0x8F;
  uint32_t io_ns = 1000;
  // The memory a booted machine's BIOS reports (int 12h, int 15h AH=88h):
  // below 640 KiB, and above 1 MiB.
  uint32_t conventional_kib = 640;
  uint32_t extended_kib = 15360;
  std::vector<DeviceConfig> devices;
  std::vector<HostChannelConfig> host_channels;
  std::array<ChannelConfig, 4> channels{};

  // A hard disk at position 0 and a TALMERO drive holding 1.05 at position 2.
  static MachineConfig default_machine();
  const DeviceConfig* device_at(int position) const;
  const HostChannelConfig* host_channel(int channel) const;
};

struct MachineFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bounds a machine file must keep before it is parsed at all, so that no
// input can take the parser deep enough to exhaust the stack. Far beyond any
// real machine (its deepest key has three parts, its deepest value two
// levels), low enough to be safe on any stack.
inline constexpr size_t kMaxMachineFileBytes = size_t{1} << 20;  // 1 MiB
inline constexpr int kMaxMachineKeyParts = 32;                   // a.b.c is three
inline constexpr int kMaxMachineNesting = 32;  // arrays and inline tables, one in another

// source_name is used in messages ("machine.toml:12: device[1].irq: ...";
// devices are counted from 0 in file order). A [[device]] without a position
// sits at 2; a record given without a version gives the version its digits
// 29-31; forced replies come sorted by exchange.
MachineConfig parse_machine_toml(std::string_view text, const std::string& source_name);
// Only a regular file is read (a directory, FIFO or device is refused at
// once, never waited on).
MachineConfig load_machine_file(const std::string& path);

}  // namespace vpc
