// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/view/snapshot_writer.h"

#include <cstdio>
#include <filesystem>

#include "host/linux/output_file.h"
#include "host/linux/outputs_on_signal.h"

namespace host {

// Writes the screen, as the view dumps it, to the next numbered file, and keeps the first failure
// that close() reports, so that later ones do not replace it.
void SnapshotWriter::write(const vpc::Machine& m) {
  if (dir_.empty() || paused_) return;
  char name[32];
  // Counted only past the return above, so the first dump is 001 and paused waits leave no gap.
  std::snprintf(name, sizeof name, "%03d.screen", ++count_);
  OutputFile file("snapshot", (std::filesystem::path(dir_) / name).string(),
                  OutputFile::Kind::kOwnName);
  if (on_signal_ != nullptr && file.open()) on_signal_->add_file(file.path(), file.created());
  file.run_started();  // it is kept, written or not
  file.write(screen_dump(m, view_));
  if (const std::string& failure = file.close(); !failure.empty() && failure_.empty())
    failure_ = failure;
}

}  // namespace host
