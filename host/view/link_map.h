// SPDX-License-Identifier: GPL-2.0-or-later
// The symbols of a GNU ld map file (ld -Map), as the DOS build writes
// vulm.map beside vulm.com: each symbol line's name as ld prints it
// (demangled: "vulm::PageCounter") and each assignment of the linker script
// ("__image_end"), with its address; and the routines by address, for a
// profile of the binary. Everything else of the map is skipped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host {

// A map that cannot be read or is not one: the message names the file (and
// the line, where there is one).
struct LinkMapError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class LinkMap {
 public:
  // Far beyond the DOS build's map (some 64 KiB).
  static constexpr size_t kMaxBytes = size_t{16} << 20;

  // name is how messages call the file.
  static LinkMap parse(std::string_view text, const std::string& name);
  // Reads a regular file of at most kMaxBytes.
  static LinkMap read(const std::string& path);

  std::optional<uint64_t> address(const std::string& symbol) const;
  size_t size() const { return symbols_.size(); }
  const std::string& name() const { return name_; }
  // Where each routine starts: every symbol line (no assignment), and every
  // code section of one routine (".text.<mangled name>", demangled), the
  // one mark a routine of an anonymous namespace leaves, so that its
  // instructions are not counted in the routine before. At one address the
  // last symbol's name is kept, a section's only where no symbol stands.
  const std::map<uint64_t, std::string>& routines() const { return routines_; }

 private:
  std::string name_;
  std::map<std::string, uint64_t, std::less<>> symbols_;
  std::map<uint64_t, std::string> routines_;
};

}  // namespace host
