// SPDX-License-Identifier: GPL-2.0-or-later
// Small firmware files for the frame, pre-pass, check and mkvrd tests,
// written out digit by digit from the file layout of the simulated drive,
// and a virtual PC whose current directory is a scratch folder.
#pragma once

#include <string>

#include "src/platform/platform.h"
#include "tests/support/test_support.h"

namespace firmware_files {

// clang-format off
// Header: "VR", kind 1, flash ID 0x5441, version 1.06, length 12, slot.
inline const std::string kHeader = "5652" "01" "00" "5441" "0106" "000C" "0000";
// Checksum line: kind 2, length 24, twelve zero bytes (18-19 the image
// checksum's place), slot.
inline const std::string kChecksumLine =
    "5652" "02" "00" "00000000" "0018" "000000000000000000000000" "0000";
// Final line: kind 3, length 12.
inline const std::string kFinal = "5652" "03" "00" "00000000" "000C" "0000";
// Pages: kind 0, offset, length 16, four payload bytes, slot.
inline const std::string kPage0 = "5652" "00" "00" "00000000" "0010" "DEADBEEF" "0000";
inline const std::string kPage1 = "5652" "00" "00" "00000004" "0010" "01020304" "0000";
// Payload sums: DEAD + BEEF = 0x9D9C; 0102 + 0304 = 0x0406.
inline constexpr uint16_t kPage0Sum = 0x9D9C;
inline constexpr uint16_t kPage1Sum = 0x0406;
// clang-format on

// The lines joined with line ends.
inline std::string join(std::initializer_list<std::string> lines, const std::string& end = "\n") {
  std::string out;
  for (const std::string& l : lines) out += l + end;
  return out;
}

inline std::string valid_file(const std::string& end = "\n") {
  return join({kHeader, kChecksumLine, kFinal, kPage0, kPage1}, end);
}

// A virtual PC without devices, current on this thread, reading files from
// a scratch folder.
class MachineInDir {
 public:
  MachineInDir()
      : machine(vpc::MachineConfig{}, vpc::ClockMode::Virtual, {}, nullptr,
                vpc::MachineSeams{.open_faults = &opens}),
        scope_(machine) {
    machine.set_directory(dir.path());
  }
  ~MachineInDir() { vulm::close_all_streams(); }

  testing_support::TempDir dir;
  testing_support::FailingOpens opens;
  vpc::Machine machine;

 private:
  vpc::CurrentMachine scope_;
};

}  // namespace firmware_files
