// SPDX-License-Identifier: GPL-2.0-or-later
// An output file of a run (a dump, a trace, a report, a snapshot): opened
// when it is made, before the run starts, so that a bad path is found while
// nothing has run; every write, the flush and the close are checked, and the
// first failure is kept with its cause.
#pragma once

#include <cstdio>
#include <string>

namespace host {

class OutputFile {
 public:
  // An empty path is no output: every call does nothing.
  // The open never blocks: a FIFO that no one reads is refused at once.
  // What the file held goes only when the run starts. A file of the run's
  // own naming (a snapshot) is a regular file, never reached through a
  // link: anything else in its way is refused.
  enum class Kind { kNamedByUser, kOwnName };
  OutputFile(std::string what, std::string path, Kind kind = Kind::kNamedByUser);
  // A file made for a run that then never started is taken away again.
  ~OutputFile();
  void run_started();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* stream() const { return file_; }
  void write(const std::string& bytes);
  void fail(int cause);
  void fail(const std::string& cause);
  void keep(const std::string& message) {
    if (failure_.empty()) failure_ = message;
  }
  // Flushes and closes; the first failure ("cannot write the report
  // r.json: No space left on device"), or empty.
  const std::string& close();
  const std::string& failure() const { return failure_; }
  const std::string& path() const { return path_; }
  // Open, and made by this run (not there before).
  bool open() const { return file_ != nullptr; }
  bool created() const { return created_; }

 private:
  std::string what_, path_;
  std::FILE* file_ = nullptr;
  bool created_ = false, ran_ = false;
  std::string failure_;
};

}  // namespace host
