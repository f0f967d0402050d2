// SPDX-License-Identifier: GPL-2.0-or-later
// A strict reader of TOML files: a key that is unknown, of the wrong type or
// out of range is refused with the file, the line and the key's full path
// named ("machine.toml:12: device[1].irq: must be between 0 and 15"), so
// that a typo never leaves a default silently in force. The schema of a
// file is its reader's (vpc/config/machine_toml.cpp for machine files).
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vpc {

struct TomlFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Radix { Decimal, Hex };  // how a range names its ends: 255 or 0xFF

// An integer range without an upper end ("must be 1 or more").
inline constexpr int64_t kNoUpperEnd = std::numeric_limits<int64_t>::max();

// Parses text as TOML; a syntax error is refused as "source:line: syntax
// error: ...". A carriage return not followed by a line feed is refused
// before the parser sees it (TOML has no such line break, and toml++ built
// with assertions aborts on some).
toml::table parse_toml(std::string_view text, const std::string& source_name);

// One table of the file at a known path ("device[1].faults"). Every read
// names the key's full path and its line when it refuses.
class TableReader {
 public:
  TableReader(const std::string& source, const toml::table& table, std::string path)
      : source_(source), table_(table), path_(std::move(path)) {}

  [[noreturn]] void fail_at(const toml::source_region& where, const std::string& key,
                            const std::string& what) const;
  [[noreturn]] void fail(const std::string& key, const std::string& what) const;

  // Refuses the first key (in file order) that is not in `known`.
  void only_keys(std::initializer_list<std::string_view> known) const;

  bool has(std::string_view key) const { return table_.contains(key); }
  const toml::node* node(std::string_view key) const { return table_.get(key); }

  std::optional<int64_t> integer(const std::string& key, int64_t min, int64_t max,
                                 Radix radix = Radix::Decimal) const;
  // A floating-point number; an integer is taken as one.
  std::optional<double> number(const std::string& key, double min, double max) const;
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<std::string> string(const std::string& key) const;
  // A string that must be one of `names`: its index there. Refuses any
  // other, listing them ("must be "a", "b" or "c"").
  std::optional<size_t> choice(const std::string& key,
                               std::initializer_list<std::string_view> names) const;
  const toml::table* table(const std::string& key) const;
  // An array whose every element is a table: [[key]] or [{...}, {...}].
  const toml::array* array_of_tables(const std::string& key, const std::string& shape) const;

  std::string key_path(const std::string& key) const {
    return path_.empty() ? key : path_ + "." + key;
  }
  const std::string& source() const { return source_; }

 private:
  const toml::node* expect(const std::string& key, toml::node_type type) const;

  const std::string& source_;
  const toml::table& table_;
  std::string path_;
};

}  // namespace vpc
