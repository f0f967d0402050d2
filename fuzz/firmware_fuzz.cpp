// SPDX-License-Identifier: GPL-2.0-or-later
// Any bytes as a firmware file, read by the program's own code on a virtual
// PC: the file check, the frame build and payload sum of every line as the
// programming loop reads it, and the checksum pre-pass. Nothing may crash,
// read or write outside its buffers, or escape but the program's own end; a
// file the check accepts must give frames that are exactly its hex digits,
// with the frame checksum equal to the header words plus the payload sum.
// And the check against mkvrd's own reading of the layout: a file vulm takes
// has a page and lines whose length words are their lengths, and one it
// refuses for a length word has that word wrong.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/firmware_layout.h"
#include "src/VKT_BFL1.h"
#include "src/firmware_check.h"
#include "vpc/machine.h"

namespace {

const char kName[] = "fuzz.vrd";

const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vulm-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

void remove_scratch_dir() {
  std::error_code ec;
  std::filesystem::remove_all(scratch_dir(), ec);
}

int hex_value(char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

// For a line the check accepted: bytes 0 to n-3 are the line's digits (with
// the command digit 3) and the checksum is the header words plus the
// payload sum.
void expect_exact_frame(const char* line) {
  size_t length = std::strlen(line);
  size_t digits = line[length - 1] == '\n' ? length - 1 : length;
  size_t n = digits / 2;
  unsigned header = 0;
  for (size_t k = 0; k + 2 < n; ++k) {
    unsigned byte = static_cast<unsigned>(hex_value(line[2 * k]) * 16 + hex_value(line[2 * k + 1]));
    if (vulm::BinBuf[k] != byte) __builtin_trap();
    if (k < 10) header += k % 2 == 0 ? byte * 256 : byte;
  }
  unsigned sum = (header + vulm::payload_sum(line)) & 0xFFFF;
  if (vulm::BinBuf[n - 2] != sum >> 8 || vulm::BinBuf[n - 1] != (sum & 0xFF)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch_dir();
  std::atexit(remove_scratch_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path file = scratch_dir() / kName;
  if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    std::abort();
  }

  // One machine for the whole session (building one per input is most of
  // the time); every stream is closed again at the end of each input.
  static vpc::Machine machine{vpc::MachineConfig{}};
  static vpc::CurrentMachine current(machine);
  machine.set_directory(scratch_dir());
  vulm::program_start();

  vulm::FirmwareProblem problem{-1, nullptr};
  bool accepted = vulm::check_firmware_file(kName, &problem);
  if (!accepted && (problem.reason == nullptr || problem.line < 1)) __builtin_trap();

  // Every line as the programming loop reads it, into LineBuf.
  std::vector<std::string> lines;
  if (vulm::TextFile* stream = vulm::fopen(kName, "rt")) {
    while (vulm::fgets(vulm::LineBuf, vulm::kLineReadLimit, stream) != nullptr) {
      lines.emplace_back(vulm::LineBuf);
      vulm::InsertCommand(vulm::LineBuf, 3);
      vulm::ConvertHEX_2_BIN(vulm::LineBuf);
      if (accepted) expect_exact_frame(vulm::LineBuf);
      vulm::payload_sum(vulm::LineBuf);
    }
    vulm::fclose(stream);
  } else {
    __builtin_trap();
  }

  if (accepted) {
    mkvrd::Layout layout;
    std::optional<mkvrd::LayoutProblem> layout_problem = mkvrd::read_layout(lines, &layout);
    if (lines.size() < 4) __builtin_trap();
    if (layout_problem &&
        (layout_problem->reason.rfind("length word", 0) == 0 ||
         layout_problem->reason == "line too short" || layout_problem->reason == "missing line"))
      __builtin_trap();
  } else if (std::strncmp(problem.reason, "length word", 11) == 0) {
    const std::string& line = lines.at(static_cast<size_t>(problem.line - 1));
    size_t digits = line.back() == '\n' ? line.size() - 1 : line.size();
    if (std::stoul(line.substr(16, 4), nullptr, 16) == digits / 2) __builtin_trap();
  }

  // The whole input as one text, however long: the build stays inside BinBuf.
  std::string text(reinterpret_cast<const char*>(data), size);
  vulm::ConvertHEX_2_BIN(text.c_str());
  vulm::payload_sum(text.c_str());

  std::strcpy(vulm::firmware_name, kName);
  try {
    vulm::checksum_prepass();
    vulm::InsertCommand(vulm::FooterBuf0, 6);
    vulm::InsertCheckSum(vulm::FooterBuf0);
    vulm::ConvertHEX_2_BIN(vulm::FooterBuf0);
    vulm::ConvertHEX_2_BIN(vulm::HeaderBuf);
    vulm::ConvertHEX_2_BIN(vulm::FooterBuf1);
  } catch (const vpc::RunEnd&) {
    __builtin_trap();  // the file is there: the pre-pass must not end the program
  }
  vulm::close_all_streams();
  return 0;
}
