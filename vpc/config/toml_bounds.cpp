// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/config/toml_bounds.h"

namespace vpc {

// The scan knows just enough TOML to skip strings and comments: outside
// them, a run of dots not broken by = , [ ] { } or a line end is one key's
// parts, and every [ or { still open is a level of nesting (a table header
// counts too).
void check_toml_bounds(std::string_view text, const std::string& source_name,
                       const TomlBounds& bounds) {
  if (text.size() > bounds.max_bytes)
    throw TomlFileError(source_name + ": larger than " + std::to_string(bounds.max_bytes >> 20) +
                        " MiB (" + std::to_string(text.size()) + " bytes)");
  int line = 1, depth = 0, dots = 0;
  auto fail = [&](const std::string& what) {
    throw TomlFileError(source_name + ":" + std::to_string(line) + ": " + what);
  };
  size_t i = 0;
  // Skips to the end of a string that starts at i; leaves i after it.
  auto skip_string = [&] {
    const char quote = text[i];
    const bool escapes = quote == '"';
    auto triple = [&](size_t at) {
      return at + 2 < text.size() && text[at] == quote && text[at + 1] == quote &&
             text[at + 2] == quote;
    };
    if (triple(i)) {  // multi-line
      i += 3;
      while (i < text.size()) {
        if (escapes && text[i] == '\\') {
          if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
          i += 2;
          continue;
        }
        if (triple(i)) {
          i += 3;
          while (i < text.size() && text[i] == quote) ++i;  // quotes just before the end
          return;
        }
        if (text[i] == '\n') ++line;
        ++i;
      }
      return;
    }
    ++i;
    while (i < text.size() && text[i] != '\n') {
      if (escapes && text[i] == '\\') {
        i += 2;
        continue;
      }
      if (text[i++] == quote) return;
    }
  };
  while (i < text.size()) {
    char c = text[i];
    switch (c) {
      case '"':
      case '\'':
        skip_string();
        continue;
      case '#':
        while (i < text.size() && text[i] != '\n') ++i;
        continue;
      case '\n':
        ++line;
        dots = 0;
        break;
      case '.':
        if (++dots >= bounds.max_key_parts)
          fail("a key of more than " + std::to_string(bounds.max_key_parts) + " parts");
        break;
      case '[':
      case '{':
        dots = 0;
        if (++depth > bounds.max_nesting)
          fail("arrays and tables nested more than " + std::to_string(bounds.max_nesting) +
               " deep");
        break;
      case ']':
      case '}':
        dots = 0;
        if (depth > 0) --depth;
        break;
      case '=':
      case ',':
        dots = 0;
        break;
      default:
        break;
    }
    ++i;
  }
}

}  // namespace vpc
