// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/mkvrd/program_reader.h"

#include "src/VKT_BFL1.h"
#include "src/firmware_check.h"

namespace mkvrd {

// Runs the file check first and reads the lines only if it passes, in a second opening of the
// file; when either step fails, the view returned holds just the problem.
ProgramView read_with_program(const std::filesystem::path& file) {
  const std::string name = file.string();

  ProgramView view;
  vulm::FirmwareProblem problem{0, nullptr};
  if (!vulm::check_firmware_file(name.c_str(), &problem)) {
    view.problem = FileProblem{problem.line, problem.reason};
    return view;
  }

  vulm::TextFile* stream = vulm::fopen(name.c_str(), "rt");
  if (stream == nullptr) {
    view.problem = FileProblem{0, "cannot be opened"};
    return view;
  }
  char line[vulm::kLineBufSize];
  while (vulm::fgets(line, vulm::kLineReadLimit, stream) != nullptr) {
    view.lines.emplace_back(line);
    if (view.lines.size() > 3)
      view.image_checksum = static_cast<uint16_t>(view.image_checksum + vulm::payload_sum(line));
  }
  vulm::fclose(stream);
  return view;
}

}  // namespace mkvrd
