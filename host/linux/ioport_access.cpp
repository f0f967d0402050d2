// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/linux/ioport_access.h"

#include <sys/io.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vpc/ide/channel.h"

namespace host {
namespace {

// Turns /proc/ioports into a tree of ranges, works out which ports an IDE channel uses, and grants
// them to the process. open_host_channels does this for channels already chosen, while
// free_channels looks for unowned ones and grants nothing. Both share the helpers that find the
// PCI device, its bus-master block and the owning driver, and both reach the system only through
// HostSystem. A refusal leaves as an InterlockRefusal carrying the text to show.
constexpr uint16_t kTaskFilePorts = 8;
constexpr int kBusMasterBar = 4;                 // BAR4 of a PCI IDE function
constexpr uint64_t kResourceIo = 0x100;          // IORESOURCE_IO in sysfs resource flags
constexpr uint16_t kBusMasterChannelStride = 8;  // the secondary's block follows the primary's

const char kNeedRoot[] = "the real IDE ports need root: run it as root (for example with sudo).";

// Three digits are the minimum, not the limit: 0x1F0 stays short and 0xFFA0 takes four. The buffer
// holds up to five digits, and snprintf cuts anything longer.
std::string hex4(uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%03X", v);
  return text;
}

std::string span(uint32_t first, uint32_t last) {
  return first == last ? hex4(first) : hex4(first) + "-" + hex4(last);
}

// "0000:00:01.1": how /proc/ioports names the PCI device a range belongs to.
bool is_pci_address(const std::string& s) {
  if (s.size() != 12) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    // Each position has its own rule: colons at 4 and 7, a dot at 10, and lowercase hex digits
    // everywhere else.
    if (i == 4 || i == 7 ? c != ':' : i == 10 ? c != '.' : !hex) return false;
  }
  return true;
}

// Ranges that only describe the bus, never a driver.
bool is_bus_range(const std::string& name) {
  return is_pci_address(name) || name.rfind("PCI Bus", 0) == 0;
}

struct Span {
  uint16_t first;
  uint16_t count;
  // Inclusive: first 0x1F0 with count 8 ends at 0x1F7. count must be at least 1, since 0 would
  // give the port before first.
  uint32_t last() const { return uint32_t{first} + count - 1; }
};

// The ports one channel uses: task file, device control, bus-master block.
std::vector<Span> channel_spans(int channel, uint16_t bus_master) {
  uint16_t base = vpc::kChannels[channel].base;
  std::vector<Span> spans = {{base, kTaskFilePorts}, {vpc::kChannels[channel].control(), 1}};
  // Zero stands for no known block, so the span is left out rather than claiming ports 0 to 7.
  if (bus_master != 0) spans.push_back({bus_master, kTaskFilePorts});
  return spans;
}

// The PCI device whose range holds the channel's task file, or "".
std::string pci_device_of(const std::vector<IoRange>& ranges, int channel) {
  uint16_t base = vpc::kChannels[channel].base;
  for (const IoRange& r : ranges)
    if (is_pci_address(r.name) && r.first <= base && base <= r.last) return r.name;
  return {};
}

// The channel's bus-master block from the PCI device's BAR4, or 0.
uint16_t find_bus_master(HostSystem& system, const std::vector<IoRange>& ranges, int channel) {
  if (channel > 1) return 0;  // an IDE function has two channels: primary and secondary
  std::string device = pci_device_of(ranges, channel);
  if (device.empty()) return 0;
  std::optional<std::string> resource =
      system.read_text("/sys/bus/pci/devices/" + device + "/resource");
  if (!resource) return 0;
  std::istringstream lines(*resource);
  std::string line;
  for (int bar = 0; std::getline(lines, line); ++bar) {
    // The file has one line per region, counted from 0, so BAR4 is the fifth line.
    if (bar != kBusMasterBar) continue;
    unsigned long long start = 0, end = 0, flags = 0;
    if (std::sscanf(line.c_str(), "%llx %llx %llx", &start, &end, &flags) != 3) return 0;
    // The region must be I/O, assigned, at least 16 ports long (end is inclusive, hence the 15)
    // and inside the 16-bit port space, or the cast below would cut it. With start 0xFFA0 the
    // primary gets 0xFFA0 and the secondary 0xFFA8.
    if ((flags & kResourceIo) == 0 || start == 0 || end < start + 15 || end > 0xFFFF) return 0;
    return static_cast<uint16_t>(start + kBusMasterChannelStride * channel);
  }
  return 0;
}

// The first range a driver (not the bus) holds over any of the spans.
const IoRange* owner_of(const std::vector<IoRange>& ranges, const std::vector<Span>& spans) {
  for (const IoRange& r : ranges) {
    if (is_bus_range(r.name)) continue;
    // Two inclusive ranges overlap when each starts no later than the other ends, so a driver
    // holding even one of the ports counts as the owner.
    for (const Span& s : spans)
      if (r.first <= s.last() && s.first <= r.last) return &r;
  }
  return nullptr;
}

std::string owned_message(const std::vector<IoRange>& ranges, const IoRange& owner, int channel) {
  std::string text = "the " + std::string(vpc::kChannelNames[channel]) + " IDE channel's ports " +
                     span(owner.first, owner.last) + " belong to the kernel driver " + owner.name;
  // parent is an index into ranges, so owner must come from that same list. Only the directly
  // enclosing range is looked at: a PCI address there leads to the unbind advice, anything else to
  // modprobe.
  const IoRange* parent = owner.parent >= 0 ? &ranges[owner.parent] : nullptr;
  if (parent && is_pci_address(parent->name)) {
    text += " (PCI device " + parent->name +
            ").\nFree them first, as root:\n"
            "  echo " +
            parent->name + " > /sys/bus/pci/drivers/" + owner.name +
            "/unbind\n"
            "This detaches both channels of that device from Linux: nothing on them (a disk\n"
            "with mounted file systems!) may be in use. Bind it again afterwards with\n"
            "  echo " +
            parent->name + " > /sys/bus/pci/drivers/" + owner.name + "/bind";
  } else {
    text += ".\nFree them first, as root: modprobe -r " + owner.name;
  }
  return text;
}

// Grants the spans, or refuses in words.
void grant(HostSystem& system, const std::vector<Span>& spans) {
  for (const Span& s : spans) {
    int error = system.ioperm(s.first, s.count);
    if (error == 0) continue;
    std::string text = "the kernel refused access to the ports " + span(s.first, s.last()) +
                       " (ioperm: " + std::strerror(error) + ")";
    if (error == EPERM)
      text +=
          ".\nAs root this is the kernel's lockdown, which UEFI Secure Boot switches on\n"
          "(see /sys/kernel/security/lockdown). Start Linux without Secure Boot (or\n"
          "with lockdown off), or boot DOS and run vulm there.";
    throw InterlockRefusal(text);
  }
}

std::vector<IoRange> read_ioports(HostSystem& system) {
  std::optional<std::string> text = system.read_text("/proc/ioports");
  if (!text) throw InterlockRefusal("cannot read /proc/ioports: is /proc mounted?");
  return parse_ioports(*text);
}

}  // namespace

bool LinuxSystem::is_root() {
  return geteuid() == 0;
}

int LinuxSystem::ioperm(uint16_t first, uint16_t count) {
  // The third argument switches access on. errno is read only after a failure, because a
  // successful call need not reset it.
  return ::ioperm(first, count, 1) == 0 ? 0 : errno;
}

std::optional<std::string> LinuxSystem::read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives nullopt, while an empty one gives an empty string, so
  // callers can tell the two apart.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

uint8_t LinuxPorts::in8(uint16_t port) {
  return inb(port);
}

uint16_t LinuxPorts::in16(uint16_t port) {
  return inw(port);
}

void LinuxPorts::out8(uint16_t port, uint8_t value) {
  // outb takes the value first and the port second, the reverse of this method's order.
  outb(value, port);
}

std::vector<IoRange> parse_ioports(const std::string& text) {
  std::vector<IoRange> ranges;
  std::vector<int> open;  // the enclosing range at each depth
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    unsigned first = 0, last = 0;
    int used = 0;
    // %n is not counted in sscanf's result, so 2 means both numbers were read. used stays 0 when
    // the " : " after them does not match, and such a line is skipped.
    if (std::sscanf(line.c_str() + indent, "%x-%x : %n", &first, &last, &used) != 2 || used == 0)
      continue;
    IoRange r;
    r.first = first;
    r.last = last;
    r.depth = static_cast<int>(indent / 2);
    r.name = line.substr(indent + static_cast<size_t>(used));
    // Shrinking drops the deeper entries of an earlier branch, so a later line cannot pick up a
    // stale parent; growing fills skipped depths with -1. Lines at depths 0, 1, 1, 2 get the
    // parents -1, 0, 0, 2.
    open.resize(static_cast<size_t>(r.depth) + 1, -1);
    r.parent = r.depth > 0 ? open[static_cast<size_t>(r.depth) - 1] : -1;
    open[static_cast<size_t>(r.depth)] = static_cast<int>(ranges.size());
    ranges.push_back(std::move(r));
  }
  return ranges;
}

void open_host_channels(vpc::MachineConfig& config, HostSystem& system) {
  if (config.host_channels.empty()) return;
  if (!system.is_root()) throw InterlockRefusal(kNeedRoot);
  // This first pass leaves out the bus-master block, which may not be known until /proc/ioports
  // has been read. A kernel refusal therefore shows before any ownership message.
  for (vpc::HostChannelConfig& h : config.host_channels) grant(system, channel_spans(h.channel, 0));
  std::vector<IoRange> ranges = read_ioports(system);
  for (vpc::HostChannelConfig& h : config.host_channels) {
    // A negative value asks for the search, and the result is written back into the caller's
    // config. From here on 0 means that no block is known.
    if (h.bus_master < 0) h.bus_master = find_bus_master(system, ranges, h.channel);
    uint16_t bus_master = static_cast<uint16_t>(h.bus_master);
    if (const IoRange* owner = owner_of(ranges, channel_spans(h.channel, bus_master)))
      throw InterlockRefusal(owned_message(ranges, *owner, h.channel));
    if (bus_master == 0 && !h.no_bus_master)
      throw InterlockRefusal(
          "no bus-master block found for the " + std::string(vpc::kChannelNames[h.channel]) +
          " IDE channel: its interrupts cannot be seen, so the link check will count none\n"
          "(the diagnostic counters stay at 0). To go on anyway, ask for it: --no-bus-master\n"
          "(vulm-hw), or no_bus_master = true in the [[host_channel]] of the machine file.");
    // Asks again for the ports of the first pass, now with the bus-master block if there is one,
    // and only after the ownership check has passed for all of them.
    grant(system, channel_spans(h.channel, bus_master));
  }
}

std::vector<int> free_channels(HostSystem& system, std::string& why) {
  why.clear();
  if (!system.is_root()) throw InterlockRefusal(kNeedRoot);
  std::vector<IoRange> ranges = read_ioports(system);
  std::vector<int> free;
  for (int channel = 0; channel < 2; ++channel) {
    // A channel whose task file lies in no PCI device's range is passed over without adding to
    // why.
    if (pci_device_of(ranges, channel).empty()) continue;
    uint16_t bus_master = find_bus_master(system, ranges, channel);
    if (const IoRange* owner = owner_of(ranges, channel_spans(channel, bus_master))) {
      if (!why.empty()) why += "\n";
      why += owned_message(ranges, *owner, channel);
      continue;
    }
    free.push_back(channel);
  }
  // why can also be filled when the result is not empty: with the primary owned and the secondary
  // free, the list holds 1 and why names the primary's driver.
  if (free.empty() && why.empty())
    why = "no IDE channel found in /proc/ioports: name one with --channel.";
  return free;
}

}  // namespace host
