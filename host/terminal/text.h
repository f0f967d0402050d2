// SPDX-License-Identifier: GPL-2.0-or-later
// The PC screen as lines of terminal text, for what stays readable on the
// terminal after a full-screen run (as a DOS screen stays after a program).
#pragma once

#include <string>

namespace vpc {
class Machine;
}

namespace host {

// The 25 rows as UTF-8 (CP437 glyphs), each ended by a line feed. With
// colour, each run of cells with one attribute carries its SGR colours
// (bright colours as 90-97, blink as 5) and every row ends with a reset.
std::string screen_as_text(const vpc::Machine& m, bool colour);

}  // namespace host
