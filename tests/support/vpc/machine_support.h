// SPDX-License-Identifier: GPL-2.0-or-later
// What the machine's own tests share, and every other test with them: a
// scratch folder, a failing open, the lines of a trace, a machine's TALMERO
// drive, a hand in a drive's commit. Nothing of the program or of host/.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "vpc/machine.h"
#include "vpc/talmero/drive.h"
#include "vpc/talmero/store.h"

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// The names of the files in a folder.
std::set<std::string> files_in(const TempDir& dir);

// Opens of the program's files that fail, by their number in the run.
class FailingOpens : public vpc::OpenFaults {
 public:
  void fail(int nth) { failing_.insert(nth); }
  bool fails(int nth) override { return failing_.count(nth) != 0; }

 private:
  std::set<int> failing_;
};

// A hand in a drive's commit: sees each step by name, and fails it with
// what on_step returns.
class StepProbe : public vpc::CommitProbe {
 public:
  std::function<int(const char*)> on_step;
  int before_step(const char* step) override { return on_step ? on_step(step) : 0; }
};

// A machine's TALMERO drive.
const vpc::TalmeroDrive& talmero_drive(const vpc::Machine& m, int position = 2);
vpc::TalmeroDrive& talmero_drive(vpc::Machine& m, int position = 2);

std::string read_file(const std::filesystem::path& p);
// Lines of a trace that match a prefix ("out 01F", "irq").
std::vector<std::string> trace_lines(const std::string& trace, const std::string& prefix = "");

}  // namespace testing_support
