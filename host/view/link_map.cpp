// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/view/link_map.h"

#include <cxxabi.h>

#include <cctype>
#include <cstdlib>

#include "common/regular_file.h"

namespace host {
namespace {

// Turns the text of a linker map into two lookups, addresses by symbol name and routine names by
// start address. Reading a file loads it up to a size limit and passes the text to the parser,
// which skips to this heading and then takes one line at a time. A section's name can stand on one
// line and its address on the next, so the parser carries one pending name across. Input that
// cannot be used ends in a LinkMapError, and no partly filled map is returned.
constexpr std::string_view kMemoryMap = "Linker script and memory map";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The cast matters: isalpha is undefined for a negative char, which a byte above 127 can be.
bool is_name_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

// "0x" and 1-16 hex digits at the start of text: the value and its length.
std::optional<std::pair<uint64_t, size_t>> hex_at(std::string_view text) {
  // Three characters is the shortest possible match, such as "0x0".
  if (text.size() < 3 || text[0] != '0' || text[1] != 'x') return std::nullopt;
  uint64_t value = 0;
  size_t i = 2;
  for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Reached only on a 17th digit: 16 digits fill the 64 bits exactly, so refusing here keeps the
    // value from overflowing.
    if (i - 2 == 16) return std::nullopt;
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    // For "0x1f" this gives 1, then 1 * 16 + 15 = 31, with a length of 4.
    value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  if (i == 2) return std::nullopt;
  return std::pair{value, i};
}

constexpr std::string_view kCodeSection = " .text._Z";

// A mangled name as the source spells it, or the name itself where it is
// none.
std::string demangled(const std::string& mangled) {
  int status = 0;
  // Given no buffer, the call allocates the result with malloc, hence the copy into a string and
  // the free below; free accepts the null pointer of a failed call.
  char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : mangled;
  std::free(name);
  return out;
}

}  // namespace

LinkMap LinkMap::parse(std::string_view text, const std::string& name) {
  LinkMap map;
  map.name_ = name;
  if (text.find('\0') != std::string_view::npos)
    throw LinkMapError(name + ": not a linker map file (it holds NUL bytes)");
  size_t start = text.find(kMemoryMap);
  if (start == std::string_view::npos)
    throw LinkMapError(name + ": not a linker map file (no \"" + std::string(kMemoryMap) +
                       "\" in it)");
  int line_number = 1;
  // Counts the skipped lines too, so that error messages give the line within the whole file.
  for (size_t i = 0; i < start; ++i) line_number += text[i] == '\n';
  size_t at = start;
  // A code section's name whose address comes on the next line.
  std::string section;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    int number = line_number++;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A pending name lives for one line only: it is taken here and the carrier emptied, so a name
    // not followed by its address is dropped.
    std::string pending = std::move(section);
    section.clear();
    if (line.substr(0, kCodeSection.size()) == kCodeSection) {
      std::string_view rest = line.substr(std::string_view(" .text.").size());
      size_t end_of_name = rest.find_first_of(" \t");
      std::string mangled(rest.substr(0, end_of_name));
      if (end_of_name == std::string_view::npos) {
        section = mangled;  // a long name: its address on the next line
        continue;
      }
      rest.remove_prefix(end_of_name);
      while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
      // emplace leaves an existing entry alone, so a section never replaces a name already held
      // for that address.
      if (auto address = hex_at(rest)) map.routines_.emplace(address->first, demangled(mangled));
      continue;
    }
    // A symbol or an assignment: blanks, its address, blanks, then its name
    // (a section line's second column is its size, also hex).
    size_t lead = 0;
    while (lead < line.size() && is_blank(line[lead])) ++lead;
    if (lead == 0 || lead == line.size() || line.substr(lead, 2) != "0x") continue;
    auto address = hex_at(line.substr(lead));
    if (!address)
      throw LinkMapError(name + ":" + std::to_string(number) + ": an address of more than 16 " +
                         "hex digits, or none");
    std::string_view rest = line.substr(lead + address->second);
    if (rest.empty() || !is_blank(rest[0])) continue;
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    // A second hex column is a size, so this line completes the section named on the line before.
    if (!pending.empty() && rest.substr(0, 2) == "0x") {
      map.routines_.emplace(address->first, demangled(pending));
      continue;
    }
    // Also passes over assignments to the linker script's location counter, whose name is a dot.
    if (rest.empty() || !is_name_start(rest[0])) continue;
    size_t assign = rest.find(" = ");
    if (assign != std::string_view::npos) rest = rest.substr(0, assign);
    while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
    // The first of a name is the one ld placed first.
    map.symbols_.emplace(std::string(rest), address->first);
    // Plain assignment on purpose: a symbol overwrites a section's name or an earlier symbol at
    // the same address. Assignments of the script name no routine and are left out.
    if (assign == std::string_view::npos) map.routines_[address->first] = std::string(rest);
  }
  return map;
}

LinkMap LinkMap::read(const std::string& path) {
  vpc::RegularFile file = vpc::RegularFile::open(path);
  if (!file.is_open()) throw LinkMapError(file.message());
  std::string text;
  switch (file.read_all(text, kMaxBytes)) {
    case vpc::RegularFile::ReadAll::kDone:
      break;
    case vpc::RegularFile::ReadAll::kTooLarge:
      throw LinkMapError(path + ": larger than " + std::to_string(kMaxBytes >> 20) +
                         " MiB; not the map file of a DOS program");
    case vpc::RegularFile::ReadAll::kFailed:
      throw LinkMapError(file.message());
  }
  return parse(text, path);
}

// An empty result means the symbol is unknown, which keeps it apart from a symbol at address 0.
std::optional<uint64_t> LinkMap::address(const std::string& symbol) const {
  auto it = symbols_.find(symbol);
  if (it == symbols_.end()) return std::nullopt;
  return it->second;
}

}  // namespace host
