// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/config/toml_reader.h"

#include <algorithm>
#include <cstdio>

namespace vpc {
namespace {

std::string type_name(toml::node_type t) {
  switch (t) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

std::string hex(int64_t v) {
  if (v == 0) return "0";
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// A table that was only implied by a dotted key may carry no position of
// its own; line 1 is better than line 0.
int line_of(const toml::source_region& where) {
  return where.begin.line ? static_cast<int>(where.begin.line) : 1;
}

std::string range_text(int64_t min, int64_t max, Radix radix) {
  auto text = [radix](int64_t v) { return radix == Radix::Hex ? hex(v) : std::to_string(v); };
  if (max == kNoUpperEnd) return "must be " + text(min) + " or more";
  return "must be between " + text(min) + " and " + text(max);
}

std::string trim_number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

toml::table parse_toml(std::string_view text, const std::string& source_name) {
  int line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
      throw TomlFileError(source_name + ":" + std::to_string(line) +
                          ": syntax error: a carriage return must be followed by a line feed");
  }
  try {
    return toml::parse(text, source_name);
  } catch (const toml::parse_error& e) {
    throw TomlFileError(source_name + ":" + std::to_string(e.source().begin.line) +
                        ": syntax error: " + std::string(e.description()));
  }
}

void TableReader::fail_at(const toml::source_region& where, const std::string& key,
                          const std::string& what) const {
  throw TomlFileError(source_ + ":" + std::to_string(line_of(where)) + ": " + key_path(key) + ": " +
                      what);
}

void TableReader::fail(const std::string& key, const std::string& what) const {
  const toml::node* n = table_.get(key);
  fail_at(n ? n->source() : table_.source(), key, what);
}

void TableReader::only_keys(std::initializer_list<std::string_view> known) const {
  const toml::key* first_unknown = nullptr;
  for (auto&& [key, node] : table_) {
    if (std::find(known.begin(), known.end(), key.str()) != known.end()) continue;
    if (!first_unknown || key.source().begin < first_unknown->source().begin) first_unknown = &key;
  }
  if (!first_unknown) return;
  std::string list;
  for (std::string_view k : known) list += (list.empty() ? "" : ", ") + std::string(k);
  fail_at(first_unknown->source(), std::string(first_unknown->str()),
          "unknown key (known here: " + list + ")");
}

std::optional<int64_t> TableReader::integer(const std::string& key, int64_t min, int64_t max,
                                            Radix radix) const {
  const toml::node* n = expect(key, toml::node_type::integer);
  if (!n) return std::nullopt;
  int64_t v = n->as_integer()->get();
  if (v < min || v > max) fail(key, range_text(min, max, radix));
  return v;
}

std::optional<double> TableReader::number(const std::string& key, double min, double max) const {
  const toml::node* n = table_.get(key);
  if (!n) return std::nullopt;
  double v;
  if (const auto* i = n->as_integer())
    v = static_cast<double>(i->get());
  else if (const auto* f = n->as_floating_point())
    v = f->get();
  else
    fail(key, "must be a number, not " + type_name(n->type()));
  // Written so that nan fails as well.
  if (!(v >= min && v <= max))
    fail(key, "must be between " + trim_number(min) + " and " + trim_number(max));
  return v;
}

std::optional<bool> TableReader::boolean(const std::string& key) const {
  const toml::node* n = expect(key, toml::node_type::boolean);
  if (!n) return std::nullopt;
  return n->as_boolean()->get();
}

std::optional<std::string> TableReader::string(const std::string& key) const {
  const toml::node* n = expect(key, toml::node_type::string);
  if (!n) return std::nullopt;
  return n->as_string()->get();
}

std::optional<size_t> TableReader::choice(const std::string& key,
                                          std::initializer_list<std::string_view> names) const {
  std::optional<std::string> value = string(key);
  if (!value) return std::nullopt;
  std::string listed;
  size_t index = 0;
  for (std::string_view name : names) {
    if (*value == name) return index;
    if (index > 0) listed += index + 1 == names.size() ? " or " : ", ";
    listed += "\"" + std::string(name) + "\"";
    ++index;
  }
  fail(key, "must be " + listed);
}

const toml::table* TableReader::table(const std::string& key) const {
  const toml::node* n = expect(key, toml::node_type::table);
  return n ? n->as_table() : nullptr;
}

const toml::array* TableReader::array_of_tables(const std::string& key,
                                                const std::string& shape) const {
  const toml::node* n = table_.get(key);
  if (!n) return nullptr;
  const toml::array* a = n->as_array();
  if (!a) fail(key, "must be an array of tables (" + shape + "), not " + type_name(n->type()));
  for (size_t i = 0; i < a->size(); ++i) {
    const toml::node& e = *a->get(i);
    if (!e.is_table())
      fail_at(e.source(), key + "[" + std::to_string(i) + "]",
              "must be a table (" + shape + "), not " + type_name(e.type()));
  }
  return a;
}

const toml::node* TableReader::expect(const std::string& key, toml::node_type type) const {
  const toml::node* n = table_.get(key);
  if (n && n->type() != type)
    fail(key, "must be " + type_name(type) + ", not " + type_name(n->type()));
  return n;
}

}  // namespace vpc
