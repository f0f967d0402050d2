// SPDX-License-Identifier: GPL-2.0-or-later
// DOS file names as a guest program gives them: a name of up to eight
// characters and an extension of up to three, of the characters DOS allows
// in a name, in the current folder (no drive, no path), and no device.
#pragma once

#include <string_view>

namespace vpc {

// Letters and digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~; a name (1-8 of
// them), optionally a dot and an extension (1-3); not CON, PRN, AUX, NUL,
// COM1-COM4, LPT1-LPT3 or CLOCK$ (DOS's devices, whatever the extension).
bool is_dos_file_name(std::string_view name);

}  // namespace vpc
