// SPDX-License-Identifier: GPL-2.0-or-later
// One device on an IDE channel, seen through the eight task-file registers.
#pragma once

#include <cstdint>
#include <string>

namespace vpc {

class Clock;
class CommitProbe;
class Pic;

// Offsets from a channel's base port; reads and writes of +1 and +7 reach
// different registers, named here by their read side / write side.
enum class TaskFile : uint8_t {
  Data = 0,
  ErrorFeatures = 1,
  SectorCount = 2,
  SectorNumber = 3,
  CylinderLow = 4,
  CylinderHigh = 5,
  DriveHead = 6,
  StatusCommand = 7,
};

inline constexpr const char* kTaskFileNames[8] = {
    "data",         "error/features", "sector count", "sector number",
    "cylinder low", "cylinder high",  "drive/head",   "status/command",
};

// What a device may do to the machine around it.
struct DeviceWiring {
  Pic* pic = nullptr;
  Clock* clock = nullptr;
  int irq = -1;
  int position = 0;       // 0-7, as in the table of drive positions
  std::string state_dir;  // where a drive keeps flash and record; empty: nothing persists
  CommitProbe* commit_probe = nullptr;  // tests: a hand in the drive's commits
};

class IdeDevice {
 public:
  virtual ~IdeDevice() = default;
  virtual uint8_t read(TaskFile reg) = 0;
  virtual void write(TaskFile reg, uint8_t value) = 0;
  // A 16-bit read of the data register (the low byte first on the wire): a
  // device with a word to offer gives it; else two reads of the register.
  virtual uint16_t read_data() {
    uint8_t low = read(TaskFile::Data);
    return static_cast<uint16_t>(low | read(TaskFile::Data) << 8);
  }
  // A time on the machine's clock before which reading reg gives the same
  // value and changes nothing, or 0 when there is none: the real clock may
  // sleep through a poll of it instead of spinning.
  virtual uint64_t unchanged_until_ns(TaskFile) const { return 0; }
};

}  // namespace vpc
