// SPDX-License-Identifier: GPL-2.0-or-later
// The machine file's schema: its tables and keys, read strictly (see
// vpc/config/toml_reader.h) into a MachineConfig, so that a test never runs on a
// machine it did not ask for.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "vpc/config/machine_config.h"
#include "vpc/config/toml_bounds.h"
#include "vpc/config/toml_reader.h"

namespace vpc {
namespace {

// Sane upper bounds: far beyond any machine a test wants, low enough that a
// slip of the keyboard (an extra digit or three) is caught.
constexpr int64_t kMaxIoNs = 1'000'000'000;  // one second per port access
// 64 MiB: many times a drive's flash; every commit writes and syncs it whole.
constexpr int64_t kMaxFlashSize = int64_t{64} << 20;
constexpr int64_t kMaxReads = 10'000'000;
constexpr int64_t kMaxIrqsPerCommand = 65535;
constexpr int64_t kMaxPageProgramUs = 10'000'000;  // ten seconds
constexpr int64_t kMaxCount = kNoUpperEnd;
constexpr int kPositions = 8;
constexpr int kDefaultPosition = 2;  // where the contract's example drive sits
constexpr size_t kRecordDigits = 56;
constexpr size_t kVersionDigit[3] = {29, 30, 31};  // of the record

const char kTalmeroOnly[] = "only for kind = \"talmero\"";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

void read_video(const TableReader& r, MachineConfig& m) {
  r.only_keys({"adapter", "page_offset"});
  if (auto adapter = r.choice("adapter", {"color", "mono"})) m.mono = *adapter == 1;
  if (auto v = r.integer("page_offset", 0, 0xFFFF, Radix::Hex)) m.page_offset = uint16_t(*v);
}

void read_pic(const TableReader& r, MachineConfig& m) {
  r.only_keys({"master_mask", "slave_mask"});
  if (auto v = r.integer("master_mask", 0, 0xFF, Radix::Hex)) m.master_mask = uint8_t(*v);
  if (auto v = r.integer("slave_mask", 0, 0xFF, Radix::Hex)) m.slave_mask = uint8_t(*v);
}

// Memory: at least what the BIOS data area and a boot sector take; at most
// a PC's 640 KiB below the video memory, and 63 MiB above 1 MiB (what
// int 15h AH=88h can report).
constexpr int64_t kMinConventionalKib = 32, kMaxConventionalKib = 640, kMaxExtendedKib = 64512;

void read_memory(const TableReader& r, MachineConfig& m) {
  r.only_keys({"conventional_kib", "extended_kib"});
  if (auto v = r.integer("conventional_kib", kMinConventionalKib, kMaxConventionalKib))
    m.conventional_kib = uint32_t(*v);
  if (auto v = r.integer("extended_kib", 0, kMaxExtendedKib)) m.extended_kib = uint32_t(*v);
}

void read_clock(const TableReader& r, MachineConfig& m) {
  r.only_keys({"io_ns"});
  if (auto v = r.integer("io_ns", 0, kMaxIoNs)) m.io_ns = uint32_t(*v);
}

bool valid_version(const std::string& v) {
  return v.size() == 4 && is_digit(v[0]) && v[1] == '.' && is_digit(v[2]) && is_digit(v[3]);
}

void read_replies(const TableReader& r, DeviceFaults& f) {
  const toml::array* replies = r.array_of_tables("replies", "{ exchange = N, reply = R }");
  if (!replies) return;
  for (size_t i = 0; i < replies->size(); ++i) {
    const toml::table& t = *replies->get(i)->as_table();
    TableReader reply(r.source(), t, r.key_path("replies[" + std::to_string(i) + "]"));
    reply.only_keys({"exchange", "reply"});
    for (const char* key : {"exchange", "reply"})
      if (!reply.has(key)) reply.fail(key, "missing: a forced reply needs exchange and reply");
    ForcedReply forced;
    forced.exchange = uint64_t(*reply.integer("exchange", 1, kMaxCount));
    forced.reply = uint8_t(*reply.integer("reply", 0, 127));
    for (const ForcedReply& earlier : f.replies)
      if (earlier.exchange == forced.exchange)
        reply.fail("exchange",
                   "exchange " + std::to_string(forced.exchange) + " is forced more than once");
    f.replies.push_back(forced);
  }
  std::sort(f.replies.begin(), f.replies.end(),
            [](const ForcedReply& a, const ForcedReply& b) { return a.exchange < b.exchange; });
}

void read_faults(const TableReader& r, bool talmero, DeviceFaults& f) {
  r.only_keys({"seed", "frame_error_rate", "stop_after_exchanges", "stuck_busy", "replies"});
  if (!talmero)
    for (const char* key : {"frame_error_rate", "stop_after_exchanges", "replies"})
      if (r.has(key)) r.fail(key, kTalmeroOnly);
  if (auto v = r.integer("seed", 0, kMaxCount)) f.seed = uint64_t(*v);
  if (auto v = r.number("frame_error_rate", 0.0, 1.0)) f.frame_error_rate = *v;
  if (auto v = r.integer("stop_after_exchanges", 0, kMaxCount)) f.stop_after_exchanges = *v;
  if (auto v = r.boolean("stuck_busy")) f.stuck_busy = *v;
  read_replies(r, f);
}

// A text of the IDENTIFY data: what an ATA string holds, printable ASCII,
// padded with spaces to its field.
std::optional<std::string> identify_text(const TableReader& r, const char* key, size_t most) {
  std::optional<std::string> v = r.string(key);
  if (!v) return v;
  if (v->size() > most)
    r.fail(key,
           "at most " + std::to_string(most) + " characters, not " + std::to_string(v->size()));
  for (size_t i = 0; i < v->size(); ++i) {
    unsigned char c = static_cast<unsigned char>((*v)[i]);
    if (c < 0x20 || c > 0x7E)
      r.fail(key, "character " + std::to_string(i) + " is not printable ASCII");
  }
  return v;
}

DeviceConfig read_device(const TableReader& r) {
  r.only_keys({"position", "kind", "irq", "version", "record", "flash_id", "flash_size",
               "reset_busy_reads", "abort_status", "abort_irq", "ack_reads", "release_reads",
               "irqs_per_command", "page_program_us", "model", "serial", "firmware_revision",
               "faults"});
  DeviceConfig d;
  d.position = kDefaultPosition;
  if (auto kind = r.choice("kind", {"talmero", "atapi", "ata"}))
    d.kind = std::array{DeviceKind::Talmero, DeviceKind::Atapi, DeviceKind::Ata}[*kind];
  const bool talmero = d.kind == DeviceKind::Talmero;
  if (!talmero)
    for (const char* key : {"version", "record", "flash_id", "flash_size", "ack_reads",
                            "release_reads", "page_program_us"})
      if (r.has(key)) r.fail(key, kTalmeroOnly);

  if (auto v = r.integer("position", 0, kPositions - 1)) d.position = int(*v);
  if (auto v = r.integer("irq", 0, 15)) d.irq = int(*v);
  if (auto v = r.string("record")) {
    if (!v->empty() && v->size() != kRecordDigits)
      r.fail("record", "must be " + std::to_string(kRecordDigits) + " hex digits or empty, not " +
                           std::to_string(v->size()) + " characters");
    for (size_t i = 0; i < v->size(); ++i)
      if (!is_hex_digit((*v)[i]))
        r.fail("record",
               "character " + std::to_string(i) + " ('" + (*v)[i] + "') is not a hex digit");
    d.record = *v;
    // The record as written holds the version, unless version says otherwise.
    if (!d.record.empty() && !r.has("version"))
      d.version = {d.record[kVersionDigit[0]], '.', d.record[kVersionDigit[1]],
                   d.record[kVersionDigit[2]]};
  }
  if (auto v = r.string("version")) {
    if (!valid_version(*v)) r.fail("version", "must be three digits as \"d.dd\", such as \"1.05\"");
    d.version = *v;
  }
  if (auto v = r.integer("flash_id", 0, 0xFFFF, Radix::Hex)) d.flash_id = uint16_t(*v);
  if (auto v = r.integer("flash_size", 1, kMaxFlashSize)) d.flash_size = uint32_t(*v);
  if (auto v = r.integer("reset_busy_reads", 0, kMaxReads)) d.reset_busy_reads = uint32_t(*v);
  if (auto v = r.integer("abort_status", 0, 0xFF, Radix::Hex)) d.abort_status = uint8_t(*v);
  if (auto v = r.boolean("abort_irq")) d.abort_irq = *v;
  if (auto v = r.integer("ack_reads", 0, kMaxReads)) d.ack_reads = uint32_t(*v);
  if (auto v = r.integer("release_reads", 0, kMaxReads)) d.release_reads = uint32_t(*v);
  if (auto v = r.integer("irqs_per_command", 0, kMaxIrqsPerCommand))
    d.irqs_per_command = uint32_t(*v);
  if (auto v = r.integer("page_program_us", 0, kMaxPageProgramUs)) d.page_program_us = uint32_t(*v);
  d.model = identify_text(r, "model", kModelLength);
  d.serial = identify_text(r, "serial", kSerialLength);
  d.firmware_revision = identify_text(r, "firmware_revision", kFirmwareRevisionLength);
  if (const toml::table* faults = r.table("faults"))
    read_faults(TableReader(r.source(), *faults, r.key_path("faults")), talmero, d.faults);
  return d;
}

void read_devices(const TableReader& top, MachineConfig& m) {
  const toml::array* devices = top.array_of_tables("device", "[[device]]");
  if (!devices) return;
  for (size_t i = 0; i < devices->size(); ++i) {
    std::string path = "device[" + std::to_string(i) + "]";
    TableReader r(top.source(), *devices->get(i)->as_table(), path);
    DeviceConfig d = read_device(r);
    for (size_t j = 0; j < m.devices.size(); ++j)
      if (m.devices[j].position == d.position)
        r.fail("position", "position " + std::to_string(d.position) +
                               " is already taken by device[" + std::to_string(j) + "]");
    m.devices.push_back(std::move(d));
  }
}

// The table's channel key: 0-3, in the order of kChannelNames.
int channel_named(const TableReader& r) {
  if (!r.has("channel")) r.fail("channel", "missing: name the channel, such as \"secondary\"");
  return static_cast<int>(*r.choice(
      "channel", {kChannelNames[0], kChannelNames[1], kChannelNames[2], kChannelNames[3]}));
}

HostChannelConfig read_host_channel(const TableReader& r) {
  r.only_keys({"channel", "irq", "bus_master", "no_bus_master"});
  HostChannelConfig h;
  h.channel = channel_named(r);
  if (auto v = r.integer("irq", 0, 15)) h.irq = int(*v);
  if (auto v = r.integer("bus_master", 0, 0xFFF8, Radix::Hex)) {
    if (*v % 8 != 0) r.fail("bus_master", "must be a multiple of 8 (a block of eight ports)");
    h.bus_master = int32_t(*v);
  }
  if (auto v = r.boolean("no_bus_master")) h.no_bus_master = *v;
  return h;
}

void read_host_channels(const TableReader& top, MachineConfig& m) {
  const toml::array* channels = top.array_of_tables("host_channel", "[[host_channel]]");
  if (!channels) return;
  for (size_t i = 0; i < channels->size(); ++i) {
    std::string path = "host_channel[" + std::to_string(i) + "]";
    TableReader r(top.source(), *channels->get(i)->as_table(), path);
    HostChannelConfig h = read_host_channel(r);
    if (m.host_channel(h.channel))
      r.fail("channel", "the " + std::string(kChannelNames[h.channel]) +
                            " channel is passed through more than once");
    for (size_t j = 0; j < m.devices.size(); ++j)
      if (m.devices[j].position / 2 == h.channel)
        r.fail("channel", "the " + std::string(kChannelNames[h.channel]) +
                              " channel is the real one: device[" + std::to_string(j) +
                              "] (position " + std::to_string(m.devices[j].position) +
                              ") cannot sit on it");
    m.host_channels.push_back(h);
  }
}

// [[channel]]: the bus of one virtual channel (a passed-through channel's
// registers are the real ones and answer for themselves).
void read_channels(const TableReader& top, MachineConfig& m) {
  const toml::array* channels = top.array_of_tables("channel", "[[channel]]");
  if (!channels) return;
  bool seen[4] = {};
  for (size_t i = 0; i < channels->size(); ++i) {
    TableReader r(top.source(), *channels->get(i)->as_table(),
                  "channel[" + std::to_string(i) + "]");
    r.only_keys({"channel", "empty_bus", "absent_device"});
    const int c = channel_named(r);
    const std::string name = kChannelNames[c];
    if (seen[c]) r.fail("channel", "the " + name + " channel is described more than once");
    if (m.host_channel(c))
      r.fail("channel",
             "the " + name + " channel is passed through: the real one answers for itself");
    seen[c] = true;
    ChannelConfig& channel = m.channels[size_t(c)];
    if (auto v = r.integer("empty_bus", 0, 0xFF, Radix::Hex)) channel.empty_bus = uint8_t(*v);
    if (auto v = r.choice("absent_device", {"zero", "float", "mirror"}))
      channel.absent_device =
          std::array{AbsentDevice::Zero, AbsentDevice::Float, AbsentDevice::Mirror}[*v];
  }
}

// Missing keys keep the defaults of MachineConfig and DeviceConfig. A file
// without [[device]] tables, the empty file included, describes a machine
// whose eight positions are all empty; only running without any machine file
// gives the built-in default machine.
MachineConfig read_machine(const toml::table& doc, const std::string& source_name) {
  MachineConfig m;
  TableReader top(source_name, doc, "");
  top.only_keys({"video", "pic", "clock", "memory", "device", "host_channel", "channel"});
  if (const toml::table* t = top.table("video"))
    read_video(TableReader(source_name, *t, "video"), m);
  if (const toml::table* t = top.table("pic")) read_pic(TableReader(source_name, *t, "pic"), m);
  if (const toml::table* t = top.table("clock"))
    read_clock(TableReader(source_name, *t, "clock"), m);
  if (const toml::table* t = top.table("memory"))
    read_memory(TableReader(source_name, *t, "memory"), m);
  read_devices(top, m);
  read_host_channels(top, m);
  read_channels(top, m);
  return m;
}

}  // namespace

MachineConfig parse_machine_toml(std::string_view text, const std::string& source_name) {
  try {
    check_toml_bounds(text, source_name,
                      {kMaxMachineFileBytes, kMaxMachineKeyParts, kMaxMachineNesting});
    return read_machine(parse_toml(text, source_name), source_name);
  } catch (const TomlFileError& e) {
    throw MachineFileError(e.what());
  }
}

}  // namespace vpc
