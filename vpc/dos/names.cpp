// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/dos/names.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vpc {
namespace {

// Plain ASCII ranges, independent of the locale. A dot, a space and bytes above 127 are refused.
bool allowed(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// a in any case is b in upper case.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != b[i]) return false;
  return true;
}

// Unlike same_letters, neither side needs to be in upper case already.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

bool is_device(std::string_view base) {
  static constexpr std::array<std::string_view, 12> kDevices = {
      "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  for (std::string_view device : kDevices)
    if (same_letters(base, device)) return true;
  return false;
}

bool all_allowed(std::string_view part) {
  for (char c : part)
    if (!allowed(c)) return false;
  return true;
}

}  // namespace

// Splits at the first dot, so a later dot lands in the extension and fails all_allowed: "A.B.C"
// has the extension "B.C". "README." is refused for its empty extension, and "con.txt" because
// only the base is compared with the devices.
bool is_dos_file_name(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || !all_allowed(base)) return false;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > 3)) return false;
  if (!all_allowed(extension)) return false;  // a second dot is not allowed either
  return !is_device(base);
}

FolderEntry find_in_folder(const std::filesystem::path& folder, std::string_view name) {
  std::vector<std::string> matches;
  // With an error code the iterator does not throw: a folder that cannot be read ends the loop,
  // and a missing one looks like a folder without a match.
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::string entry = it->path().filename().string();
    if (same_name(entry, name)) matches.push_back(std::move(entry));
  }
  FolderEntry found;
  if (matches.size() == 1) found.name = matches[0];
  if (matches.size() < 2) return found;
  // The order of directory entries is unspecified; sorting gives the same message each time. Three
  // matches read "A, B and C".
  std::sort(matches.begin(), matches.end());
  for (size_t i = 0; i < matches.size(); ++i)
    found.clash += (i == 0 ? "" : i + 1 == matches.size() ? " and " : ", ") + matches[i];
  return found;
}

}  // namespace vpc
