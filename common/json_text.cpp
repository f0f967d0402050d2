// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/json_text.h"

#include <cstdint>
#include <set>
#include <vector>

namespace vpc {
namespace {

std::string scalar(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string block(const OrderedJson& value, int depth) {
  if (depth > 1 || !(value.is_object() || value.is_array()) || value.empty())
    return json_inline(value);
  std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
  std::string out = value.is_object() ? "{" : "[";
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    out += first ? "\n" : ",\n";
    out += indent;
    if (value.is_object()) out += scalar(OrderedJson(it.key())) + ": ";
    out += block(*it, depth + 1);
    first = false;
  }
  out += "\n" + std::string(static_cast<size_t>(depth) * 2, ' ') + (value.is_object() ? "}" : "]");
  return out;
}

}  // namespace

std::string json_inline(const OrderedJson& value) {
  if (!value.is_object() && !value.is_array()) return scalar(value);
  std::string out = value.is_object() ? "{" : "[";
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += ", ";
    if (value.is_object()) out += scalar(OrderedJson(it.key())) + ": ";
    out += json_inline(*it);
    first = false;
  }
  return out + (value.is_object() ? "}" : "]");
}

std::string json_document(const OrderedJson& value) {
  return block(value, 0) + "\n";
}

std::optional<OrderedJson> parse_json_exactly(const std::string& text, std::string* why) {
  auto refuse = [&](std::string reason) -> std::optional<OrderedJson> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  // The keys of each object open at this point, innermost last.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  bool twice = false;
  auto watch = [&](int, OrderedJson::parse_event_t event, OrderedJson& parsed) {
    using Event = OrderedJson::parse_event_t;
    if (event == Event::object_start) open_objects.emplace_back();
    if (event == Event::object_end && !open_objects.empty()) open_objects.pop_back();
    if (event == Event::key && !open_objects.empty() && !twice &&
        !open_objects.back().insert(parsed.get<std::string>()).second) {
      twice = true;
      duplicate = parsed.get<std::string>();
    }
    return true;
  };
  OrderedJson value;
  try {
    value = OrderedJson::parse(text, watch);
  } catch (const OrderedJson::parse_error& e) {
    return refuse("malformed JSON at byte " + std::to_string(e.byte));
  } catch (const OrderedJson::out_of_range&) {
    return refuse("a number out of range");
  }
  if (twice) return refuse("duplicate key " + json_inline(OrderedJson(duplicate)));
  return value;
}

size_t first_invalid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return i;
    }
    if (i + extra >= text.size()) return i;
    for (size_t k = 1; k <= extra; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return i;
      code = code << 6 | (byte(i + k) & 0x3F);
    }
    bool overlong = (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return i;
    i += extra + 1;
  }
  return std::string_view::npos;
}

}  // namespace vpc
