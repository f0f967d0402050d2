// SPDX-License-Identifier: GPL-2.0-or-later
// What the benchmarks share: firmware files packed from a deterministic
// image, the machine that flashes them, and a scripted run of the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/cpu/com_run.h"
#include "host/view/run.h"
#include "vpc/machine.h"

namespace bench {

// A scratch folder holding v<N>.vrd made by mkvrd's pack from an image of
// image_bytes deterministic bytes.
class FirmwareFolder {
 public:
  explicit FirmwareFolder(size_t image_bytes);
  ~FirmwareFolder();
  const std::filesystem::path& path() const { return path_; }
  const std::vector<uint8_t>& image() const { return image_; }
  std::filesystem::path file() const { return path_ / "v106.vrd"; }

 private:
  std::filesystem::path path_;
  std::vector<uint8_t> image_;
};

// A hard disk at 0 and a TALMERO drive at 2 that answers at once.
vpc::MachineConfig flash_machine(uint32_t flash_size);

struct FlashRun {
  host::RunOutcome outcome;
  uint64_t exchanges = 0;
  uint64_t port_accesses = 0;
  double seconds = 0;
  bool flash_matches = false;
};

// The whole program: probe, question, confirmation, link check, version
// query, programming and the done screen.
FlashRun flash_with_program(const FirmwareFolder& folder, vpc::ClockMode clock);

// The same, run by the DOS binary on the virtual PC's CPU, on the virtual
// clock.
FlashRun flash_with_binary(const FirmwareFolder& folder, const host::ComImage& image,
                           const host::ComRunOptions& options, host::ComRunFigures* figures);

// The machine alone: the same frames pushed through the same ports to the
// same loader, with the same seven accesses per exchange, but no program.
FlashRun flash_without_program(const FirmwareFolder& folder);

}  // namespace bench
