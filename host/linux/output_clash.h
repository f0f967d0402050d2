// SPDX-License-Identifier: GPL-2.0-or-later
// An output never destroys an input: before anything is opened for
// writing, every output path is held against the run's inputs (the
// firmware file, the machine file, the DOS binary and its map, the picture's
// font), the files of the drives' state folder and the other outputs, by
// device and inode where a file exists and by folder and name where it does
// not yet.
#pragma once

#include <string>
#include <vector>

namespace host {

// A file of the run and what it is, in words ("the report", "the firmware
// file").
struct RunFile {
  std::string what;
  std::string path;
};

struct RunFiles {
  std::vector<RunFile> inputs;
  std::vector<RunFile> outputs;  // empty paths are no output
  std::string snapshots_dir;     // its files are DIR/001.screen, ...; empty: none
  std::string state_dir;         // empty: none
};

// The first output that is an input, a state file or another output, both
// named ("cannot write the report ov/drive-2.json: it is the drive's state
// file ov/drive-2.json"); empty when there is none.
std::string output_clash(const RunFiles& files);

// A snapshot's name: digits, then ".screen" (001.screen).
bool is_snapshot_name(const std::string& name);

}  // namespace host
