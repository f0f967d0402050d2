// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/vpc/machine_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

// Gives the tests a scratch folder that lives as long as its TempDir, plus readers for files,
// traces and a machine's drive. mkdtemp overwrites the X's of the pattern in place, which is why
// it gets the string's own buffer.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vulm-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  path_ = made ? made : pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure instead of throwing, which a destructor must
  // not do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  std::ofstream f(path_ / name, std::ios::binary);
  f << content;
}

std::string TempDir::read(const std::string& name) const {
  return read_file(path_ / name);
}

// Folders inside are named too, but not entered. The set puts the names in order, whatever order
// the file system lists them in.
std::set<std::string> files_in(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  return names;
}

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Position 2 is channel 1, device 0. A device of another kind makes the cast throw std::bad_cast.
const vpc::TalmeroDrive& talmero_drive(const vpc::Machine& m, int position) {
  return dynamic_cast<const vpc::TalmeroDrive&>(*m.channels[position / 2].device(position % 2));
}

vpc::TalmeroDrive& talmero_drive(vpc::Machine& m, int position) {
  return dynamic_cast<vpc::TalmeroDrive&>(*m.channels[position / 2].device(position % 2));
}

std::vector<std::string> trace_lines(const std::string& trace, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}

}  // namespace testing_support
