// SPDX-License-Identifier: GPL-2.0-or-later
// The screen each time the program waits for a key, as the harness and the
// terminal's scripted runs keep it (vulm-pc --snapshots).
#pragma once

#include <string>
#include <utility>

#include "host/view/program_view.h"
#include "vpc/machine.h"

namespace host {

class OutputsOnSignal;

// Screen dumps DIR/001.screen, 002, ... one each time the program waits for
// a key. A dump that cannot be written does not change the run: the first
// failure is kept for the end.
class SnapshotWriter {
 public:
  // An empty dir writes none.
  SnapshotWriter(std::string dir, const ProgramView& view) : dir_(std::move(dir)), view_(view) {}
  void write(const vpc::Machine& m);
  // "cannot write the snapshot DIR/003.screen: cause", or empty.
  const std::string& failure() const { return failure_; }
  // While paused, key waits are not dumped (a booted machine's, before and
  // after the program it follows).
  void set_paused(bool paused) { paused_ = paused; }
  // Each snapshot goes onto the list a signal takes away (null: none).
  void take_away_on_signal(OutputsOnSignal* on_signal) { on_signal_ = on_signal; }

 private:
  std::string dir_;
  const ProgramView& view_;
  bool paused_ = false;
  int count_ = 0;
  std::string failure_;
  OutputsOnSignal* on_signal_ = nullptr;
};

}  // namespace host
