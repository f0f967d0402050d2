#include "tools/mkvrd/program_reader.h"

#include "VKT_BFL1.h"
#include "firmware_check.h"
#include "vpc/machine.h"

namespace mkvrd {

ProgramView read_with_program(const std::filesystem::path& file) {
  vpc::Machine machine{vpc::MachineConfig{}};
  vpc::CurrentMachine current(machine);
  std::filesystem::path folder = file.parent_path();
  machine.set_directory(folder.empty() ? std::filesystem::path(".") : folder);
  machine.keep_file_copies(true);  // the check and the reading see the same bytes
  const std::string name = file.filename().string();

  ProgramView view;
  vulm::FirmwareProblem problem{0, nullptr};
  if (!vulm::Check_Firmware_File(name.c_str(), &problem)) {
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
      view.image_checksum = static_cast<uint16_t>(view.image_checksum + vulm::Payload_Sum(line));
  }
  vulm::fclose(stream);
  return view;
}

}  // namespace mkvrd
