// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/file_identity.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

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
  Place place;
  place.file = inode_of(p, &place.regular);
  place.folder = inode_of(p.parent_path().empty() ? fs::path(".") : p.parent_path());
  place.name = p.filename().string();
  return place;
}

}  // namespace

bool is_same_file(const std::string& a, const std::string& b) {
  Place x = place_of(a), y = place_of(b);
  if (x.file && y.file) return *x.file == *y.file && x.regular;
  if (x.file ? !x.regular : y.file && !y.regular) return false;
  return x.folder && y.folder && *x.folder == *y.folder && !x.name.empty() && x.name == y.name;
}

bool is_same_folder(const std::string& a, const std::string& b) {
  std::optional<Inode> x = inode_of(a), y = inode_of(b);
  return x && y && *x == *y;
}

}  // namespace host
