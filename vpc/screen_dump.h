// The screen dump: 51 lines. Rows 1-25 as UTF-8 (CP437 glyphs), then 25
// lines of 160 lower-case hex digits (the attributes), then
// "cursor C R attr XX" (the console cursor, 1-based, and its attribute).
#pragma once

#include <string>

namespace vpc {

class Machine;

std::string dump_screen(const Machine& m);

}  // namespace vpc
