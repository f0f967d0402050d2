// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/output_clash.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <optional>

#include "vpc/talmero_store.h"

namespace host {
namespace {

namespace fs = std::filesystem;

struct Inode {
  dev_t dev;
  ino_t ino;
  bool operator==(const Inode&) const = default;
};

std::optional<Inode> inode_of(const fs::path& path, bool* regular = nullptr) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (regular != nullptr) *regular = S_ISREG(st.st_mode);
  return Inode{st.st_dev, st.st_ino};
}

// Where a path is: its file's inode once it exists, and its folder's inode
// with its name, which hold before the file is made.
struct Place {
  std::optional<Inode> file;
  bool regular = false;
  std::optional<Inode> folder;
  std::string name;
};

Place place_of(const std::string& path) {
  fs::path p(path);
  fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  Place place;
  place.file = inode_of(p, &place.regular);
  place.folder = inode_of(folder);
  place.name = p.filename().string();
  return place;
}

// One file, written over by the other. Devices and FIFOs take any number of
// writers (two outputs to /dev/null), and no input is one.
bool same_file(const Place& a, const Place& b) {
  if (a.file && b.file) return *a.file == *b.file && a.regular;
  if (a.file ? !a.regular : b.file && !b.regular) return false;
  return a.folder && b.folder && *a.folder == *b.folder && !a.name.empty() && a.name == b.name;
}

// A snapshot's name: digits, then ".screen".
bool is_snapshot_name(const std::string& name) {
  const std::string suffix = ".screen";
  // The length test comes first so that the subtraction cannot wrap. It also refuses a bare
  // ".screen", which has no digits; "001.screen" leaves three characters for the loop below.
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  for (size_t i = 0; i < name.size() - suffix.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// The files the state folder holds now, as inputs (a link to one is one).
std::vector<RunFile> state_files(const std::string& state_dir) {
  std::vector<RunFile> files;
  std::error_code error;
  // With the error_code forms a folder that is missing or unreadable gives no files instead of an
  // exception, and a failure midway keeps those found so far.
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

std::string output_clash(const RunFiles& files) {
  std::vector<RunFile> inputs = files.inputs;
  std::optional<Inode> state_folder;
  if (!files.state_dir.empty()) {
    state_folder = inode_of(files.state_dir);
    for (RunFile& f : state_files(files.state_dir)) inputs.push_back(std::move(f));
  }
  std::optional<Inode> snapshots;
  if (!files.snapshots_dir.empty()) snapshots = inode_of(files.snapshots_dir);

  std::vector<RunFile> outputs;
  for (const RunFile& f : files.outputs)
    if (!f.path.empty()) outputs.push_back(f);
  for (size_t i = 0; i < outputs.size(); ++i) {
    const RunFile& output = outputs[i];
    Place out = place_of(output.path);
    for (const RunFile& input : inputs)
      if (same_file(out, place_of(input.path))) return clash(output, input.what, input.path);
    // A state file the run makes later (a lock, a commit's temporaries).
    if (state_folder && out.folder == state_folder &&
        vpc::TalmeroStore::is_state_file_name(out.name))
      return clash(output, "the drive's state file", files.state_dir + "/" + out.name);
    for (size_t j = 0; j < i; ++j)
      if (same_file(out, place_of(outputs[j].path)))
        return clash(output, "also " + outputs[j].what, outputs[j].path);
    if (snapshots && out.folder == snapshots && is_snapshot_name(out.name))
      return clash(output, "also a snapshot", output.path);
  }
  // A snapshot is written over whatever has its name (a link followed).
  std::error_code error;
  if (snapshots)
    for (fs::directory_iterator it(files.snapshots_dir, error), end; !error && it != end;
         it.increment(error)) {
      if (!is_snapshot_name(it->path().filename().string())) continue;
      Place snapshot = place_of(it->path().string());
      for (const RunFile& input : inputs)
        if (same_file(snapshot, place_of(input.path)))
          return "cannot write the snapshots in " + files.snapshots_dir + ": " +
                 it->path().string() + " is " + input.what + " " + input.path;
    }
  return {};
}

}  // namespace host
