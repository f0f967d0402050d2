// SPDX-License-Identifier: GPL-2.0-or-later
// JSON text in the layout our files have always had (a top-level object one
// key a line, its arrays one element a line, everything deeper on one line
// with ", " and ": "), with every scalar written by nlohmann::json, so strings
// are escaped and bytes that are not UTF-8 become U+FFFD.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vpc {

using OrderedJson = nlohmann::ordered_json;

// The whole document, ending in a newline.
std::string json_document(const OrderedJson& value);
// One value on one line.
std::string json_inline(const OrderedJson& value);

// A JSON text read as our files are: malformed text, a number out of
// range and an object holding one key twice (which the library would
// otherwise let the last one win) are refused; why then says which
// ("duplicate key \"record\"", "malformed JSON at byte 3").
std::optional<OrderedJson> parse_json_exactly(const std::string& text, std::string* why);

// The offset of the first byte that is not well-formed UTF-8 (overlong forms,
// surrogates and code points above U+10FFFF included), or npos.
size_t first_invalid_utf8(std::string_view text);

}  // namespace vpc
