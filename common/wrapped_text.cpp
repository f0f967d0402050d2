// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/wrapped_text.h"

namespace host {

std::string wrap_words(const std::string& first, const std::string& text, size_t indent,
                       size_t width) {
  std::string out = first;
  size_t column = first.size();
  bool line_start = true;  // no space before a line's first word
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (!line_start && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      line_start = true;
    }
    // Two spaces in a row stay two, but not at the start of a line.
    if (line_start && word.empty()) continue;
    if (!line_start) {
      out += ' ';
      ++column;
    }
    // A word wider than a whole line goes in pieces.
    while (column + word.size() > width && width > column) {
      size_t room = width - column;
      out += word.substr(0, room) + "\n" + std::string(indent, ' ');
      word.erase(0, room);
      column = indent;
    }
    out += word;
    column += word.size();
    line_start = false;
  }
  return out;
}

std::string fit_to_width(const std::string& text, size_t width) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    bool ended = end != std::string::npos;
    std::string line = text.substr(at, ended ? end - at : std::string::npos);
    at = ended ? end + 1 : text.size();
    size_t lead = line.find_first_not_of(' ');
    if (line.size() <= width || lead == std::string::npos) {
      out += line;
    } else {
      size_t indent = lead + 2;
      size_t gap = line.find("  ", lead);
      if (gap != std::string::npos) {
        size_t under = line.find_first_not_of(' ', gap);
        if (under != std::string::npos && under < width / 2) indent = under;
      }
      if (indent > width / 2) indent = width / 2;
      out += wrap_words(line.substr(0, lead), line.substr(lead), indent, width);
    }
    if (ended) out += '\n';
  }
  return out;
}

}  // namespace host
