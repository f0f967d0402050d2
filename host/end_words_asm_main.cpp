// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the starter's table of end words as nasm source, from the table
// the Linux medium's launcher shows, so both media say the same:
//   end_words  db COUNT
//              db STATUS, `words`, 0     (COUNT times; a line break is CR LF and an indent)
//   end_words_other db `words`, 0
#include <cstdio>
#include <string>

#include "host/view/end_words.h"

namespace {

std::string nasm_text(const char* text) {
  std::string out = "`";
  for (const char* c = text; *c; ++c) {
    if (*c == '\n')
      out += "\\r\\n ";  // each line indented as the first
    else if (*c == '\\' || *c == '`')
      out += std::string("\\") + *c;
    else
      out += *c;
  }
  return out + "`";
}

}  // namespace

int main() {
  int count = 0;
  for (const host::EndWords& words : host::kEndWords)
    if (!words.vulm_hw_only) ++count;
  std::printf("; Generated from host/view/end_words.h: edit that table, not this file.\n");
  std::printf("end_words db %d\n", count);
  for (const host::EndWords& words : host::kEndWords)
    if (!words.vulm_hw_only)
      std::printf("  db %d, %s, 0\n", words.status, nasm_text(words.flash).c_str());
  std::printf("end_words_other db %s, 0\n", nasm_text(host::kEndWordsOther).c_str());
  return 0;
}
