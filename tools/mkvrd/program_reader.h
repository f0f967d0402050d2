// SPDX-License-Identifier: GPL-2.0-or-later
// A firmware file read by vulm's own code: the file check, the DOS text
// stream and the payload sum, on the platform's plain stdio target, so mkvrd
// accepts exactly what vulm accepts and sums as vulm sums.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mkvrd {

struct FileProblem {
  int line;
  std::string reason;
};

struct ProgramView {
  std::optional<FileProblem> problem;  // vulm's file check refused the file
  std::vector<std::string> lines;      // as fgets returns them, line feeds kept
  uint16_t image_checksum = 0;         // the payload sums of lines 4.., as vulm adds them
};

ProgramView read_with_program(const std::filesystem::path& file);

}  // namespace mkvrd
