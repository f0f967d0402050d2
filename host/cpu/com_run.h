// SPDX-License-Identifier: GPL-2.0-or-later
// Running the real DOS binary, vulm.com, on the virtual PC's CPU: a .COM
// image loaded at 0100h of a PSP segment, with the BIOS and DOS services of
// vpc/cpu/dos_services.h. Every other part of a run (machine, keys, clock,
// dumps, trace, report) is the host build's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/view/binary_view.h"
#include "host/view/run.h"
#include "vpc/cpu/dos_services.h"
#include "vpc/machine.h"

namespace host {

struct ComImage {
  std::string path;
  std::vector<uint8_t> bytes;
  // Where the program view reads the program's state, from the map file
  // beside the image. Without a map file the binary still runs, as on any
  // PC, but is not followed (the view knows no stage, page or colour).
  std::optional<BinarySymbols> symbols;
};

// The program's segment: its PSP at offset 0, the image at 0100h. Aligned
// to 64 KiB, which the CPU binding relies on.
inline constexpr uint16_t kPspSegment = 0x1000;

// The map file beside a binary: its name with .map for its extension.
inline std::string com_map_path(const std::string& path) {
  std::string map = path;
  size_t dot = map.find_last_of('.');
  if (dot != std::string::npos && map.find('/', dot) == std::string::npos) map.resize(dot);
  return map + ".map";
}

// Reads FILE and the map file of the same name with .map (vulm.map beside
// vulm.com), if there is one. Throws std::runtime_error when the image
// cannot be read or is too big, or the map is damaged or another build's.
ComImage load_com(const std::string& path);

struct ComRunOptions {
  ServicesChange* services_change = nullptr;  // a test's, or none
  // Benchmarks: count guest instructions (slow).
  bool count_instructions = false;
};

struct ComRunFigures {
  uint64_t instructions = 0;
  uint64_t service_calls = 0;
  // The calls by vector << 8 | AH, and the bytes DOS file reads moved.
  std::map<uint16_t, uint64_t> services;
  uint64_t bytes_read = 0;
  // The guest's longest stretch without a port access or service call, in
  // blocks, and its most calls while the virtual clock stood still: what the
  // bounds of vpc::Cpu and vpc::DosServices for a computing guest must
  // stay well above.
  uint64_t longest_quiet_blocks = 0;
  uint64_t most_still_calls = 0;
  // With count_instructions: instructions at each offset of the program's
  // segment, and the length of the instruction there.
  std::vector<uint64_t> profile;
  std::vector<uint8_t> sizes;
};

// Runs the image with these words as its command tail on m, which must be
// fresh. Never throws for anything the program does; a service the virtual
// PC does not provide ends the run with status 64 and a stop message.
RunOutcome run_com(vpc::Machine& m, const ComImage& image, const std::vector<std::string>& words,
                   const ComRunOptions& options = {}, ComRunFigures* figures = nullptr);

// How the CPU's run ended: the machine's end, or status 64 with the stop
// message.
RunOutcome run_outcome(const vpc::Cpu& cpu);

// The program view of a run of image on m.
inline BinaryProgramView binary_program_view(const vpc::Machine& m, const ComImage& image) {
  return BinaryProgramView(m, kPspSegment, image.symbols);
}

}  // namespace host
