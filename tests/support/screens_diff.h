// SPDX-License-Identifier: GPL-2.0-or-later
// Golden screens for the screen tests: reading a golden dump and a readable
// difference between two dumps (row and column of every cell that differs).
#pragma once

#include <string>

namespace screens_testing {

// The golden dump tests/golden/screens/<name>.screen; empty if missing.
std::string golden_screen(const std::string& name);

// Empty when the dumps are equal; otherwise one line per difference (at most
// a few dozen), naming row and column (1-based) and both values.
std::string screen_diff(const std::string& expected, const std::string& actual);

}  // namespace screens_testing
