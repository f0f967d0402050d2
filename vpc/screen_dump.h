// SPDX-License-Identifier: GPL-2.0-or-later
// The screen dump: 51 lines. Rows 1-25 as UTF-8 (CP437 glyphs), then 25
// lines of 160 lower-case hex digits (the attributes), then
// "cursor C R attr XX": the BIOS cursor of page 0 (1-based) and the
// console's current attribute, which no PC register holds: the caller, who
// knows the program, passes it.
#pragma once

#include <cstdint>
#include <string>

namespace vpc {

class Machine;

std::string dump_screen(const Machine& m, uint8_t attribute);

}  // namespace vpc
