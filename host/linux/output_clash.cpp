// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/linux/output_clash.h"

#include <cctype>
#include <filesystem>

#include "common/file_identity.h"
#include "vpc/talmero/store.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// The files the state folder holds now, as inputs (a link to one is one).
std::vector<RunFile> state_files(const std::string& state_dir) {
  // The error_code overloads keep a missing or unreadable folder from throwing: the loop ends and
  // the files found so far are returned.
  std::vector<RunFile> files;
  std::error_code error;
  for (fs::directory_iterator it(state_dir, error), end; !error && it != end; it.increment(error))
    if (vpc::TalmeroStore::is_state_file_name(it->path().filename().string()))
      files.push_back({"the drive's state file", it->path().string()});
  return files;
}

std::string clash(const RunFile& output, const std::string& other_what,
                  const std::string& other_path) {
  return "cannot write " + output.what + " " + output.path + ": it is " + other_what + " " +
         other_path;
}

}  // namespace

bool is_snapshot_name(const std::string& name) {
  const std::string suffix = ".screen";
  // At least one digit must come before the suffix: ".screen" alone is turned down here,
  // "001.screen" passes, and "1a.screen" fails in the loop below.
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  for (size_t i = 0; i < name.size() - suffix.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

std::string output_clash(const RunFiles& files) {
  // A copy, so that the state folder's files can join the named inputs and one loop below checks
  // both kinds.
  std::vector<RunFile> inputs = files.inputs;
  if (!files.state_dir.empty())
    for (RunFile& f : state_files(files.state_dir)) inputs.push_back(std::move(f));
  std::vector<RunFile> outputs;
  for (const RunFile& f : files.outputs)
    if (!f.path.empty()) outputs.push_back(f);

  for (size_t i = 0; i < outputs.size(); ++i) {
    const RunFile& output = outputs[i];
    const fs::path out(output.path);
    // A bare name such as r.json has an empty parent path; "." stands in for it so that the folder
    // comparisons work.
    const std::string folder = out.parent_path().empty() ? "." : out.parent_path().string();
    const std::string name = out.filename().string();
    for (const RunFile& input : inputs)
      if (is_same_file(output.path, input.path)) return clash(output, input.what, input.path);
    // A state file the run makes later (a lock, a commit's temporaries).
    if (!files.state_dir.empty() && is_same_folder(folder, files.state_dir) &&
        vpc::TalmeroStore::is_state_file_name(name))
      return clash(output, "the drive's state file", files.state_dir + "/" + name);
    // Looking only at earlier outputs compares each pair once and keeps an output from clashing
    // with itself. The message names the later of the two as the one refused.
    for (size_t j = 0; j < i; ++j)
      if (is_same_file(output.path, outputs[j].path))
        return clash(output, "also " + outputs[j].what, outputs[j].path);
    // Judged by folder and name, because the snapshot need not exist yet: 007.screen in the
    // snapshots' folder is refused even if the run might never get that far.
    if (!files.snapshots_dir.empty() && is_same_folder(folder, files.snapshots_dir) &&
        is_snapshot_name(name))
      return clash(output, "also a snapshot", output.path);
  }
  // A link there to an input: refused before the run, though no snapshot is
  // ever written through one.
  std::error_code error;
  if (!files.snapshots_dir.empty())
    for (fs::directory_iterator it(files.snapshots_dir, error), end; !error && it != end;
         it.increment(error)) {
      // Files whose names no snapshot could take are passed over, whatever they link to.
      if (!is_snapshot_name(it->path().filename().string())) continue;
      for (const RunFile& input : inputs)
        if (is_same_file(it->path().string(), input.path))
          return "cannot write the snapshots in " + files.snapshots_dir + ": " +
                 it->path().string() + " is " + input.what + " " + input.path;
    }
  return {};
}

}  // namespace host
