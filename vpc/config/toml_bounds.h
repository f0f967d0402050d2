// SPDX-License-Identifier: GPL-2.0-or-later
// Bounds a TOML text must keep before it is parsed at all, so that no input
// can take the parser (which recurses into keys, arrays and tables) deep
// enough to exhaust the stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vpc/config/toml_reader.h"

namespace vpc {

struct TomlBounds {
  size_t max_bytes;   // whole MiB
  int max_key_parts;  // a.b.c is three
  int max_nesting;    // arrays and inline tables, one in another
};

// Refuses text beyond the bounds with TomlFileError: "source: larger than
// 1 MiB (N bytes)", "source:3: a key of more than 32 parts", "source:2:
// arrays and tables nested more than 32 deep".
void check_toml_bounds(std::string_view text, const std::string& source_name,
                       const TomlBounds& bounds);

}  // namespace vpc
