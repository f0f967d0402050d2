// SPDX-License-Identifier: GPL-2.0-or-later
// Reaching the real PC's IDE ports from Linux, and the checks made before
// the first port access: each refusal says what is wrong and what to do.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vpc/config/machine_config.h"
#include "vpc/ide/host_channel.h"

namespace host {

// What the checks ask of the system; a fake in tests.
class HostSystem {
 public:
  virtual ~HostSystem() = default;
  virtual bool is_root() = 0;
  // Grants this process ports first..first+count-1: 0, or the errno.
  virtual int ioperm(uint16_t first, uint16_t count) = 0;
  virtual std::optional<std::string> read_text(const std::string& path) = 0;
};

// The real one: geteuid, ioperm(2), files.
class LinuxSystem : public HostSystem {
 public:
  bool is_root() override;
  int ioperm(uint16_t first, uint16_t count) override;
  std::optional<std::string> read_text(const std::string& path) override;
};

// inb/outb on ports granted by ioperm.
class LinuxPorts : public vpc::HostPorts {
 public:
  uint8_t in8(uint16_t port) override;
  uint16_t in16(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
};

// One line of /proc/ioports: a range, its owner, how deeply it is nested.
struct IoRange {
  uint32_t first = 0;
  uint32_t last = 0;
  int depth = 0;
  std::string name;
  int parent = -1;  // index of the enclosing range, or -1
};
std::vector<IoRange> parse_ioports(const std::string& text);

// A refusal of the checks: nothing was touched; exit status 64.
struct InterlockRefusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Makes the machine's host channels ready: finds each one's bus-master
// block where the file left it to be found, and checks, in this order, that
// the process is root, that the kernel grants the ports, that no kernel
// driver owns them, and that interrupts can be seen. Throws InterlockRefusal.
void open_host_channels(vpc::MachineConfig& config, HostSystem& system);

// The channels vulm-hw takes when none is named: the primary and secondary
// channels of an IDE function that no kernel driver owns. Empty, with why
// in `why`, when there is none. Throws InterlockRefusal when not root.
std::vector<int> free_channels(HostSystem& system, std::string& why);

}  // namespace host
