// SPDX-License-Identifier: GPL-2.0-or-later
// The outputs of a run in progress, for a signal that ends the process
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT): each is taken away as a crashed run's
// are (one the run made is removed, one that was there is emptied, a
// snapshots' folder the run made goes once empty), then the process ends by
// that signal. Nothing half-written stays behind. The handlers do only what
// is safe in one: unlink, open with O_TRUNC, rmdir.
#pragma once

#include <string>

namespace host {

class OutputsOnSignal {
 public:
  // The handlers go in; the previous ones come back when this goes.
  OutputsOnSignal();
  ~OutputsOnSignal();
  OutputsOnSignal(const OutputsOnSignal&) = delete;
  OutputsOnSignal& operator=(const OutputsOnSignal&) = delete;

  // A file of the run: made by it (taken away) or there before (emptied).
  // Past kMaxFiles files, or a path longer than kMaxPath, none is kept.
  void add_file(const std::string& path, bool made);
  // A folder the run made: removed at a signal once its files are.
  void add_folder(const std::string& path);

  static constexpr int kMaxFiles = 1024;
  static constexpr int kMaxPath = 4096;
};

// Ends the process by the signal itself, so that its parent sees what
// ended it (safe in a handler).
[[noreturn]] void die_by_signal(int sig);

}  // namespace host
