// SPDX-License-Identifier: GPL-2.0-or-later
// DOS file names as a guest program gives them: a name of up to eight
// characters and an extension of up to three, of the characters DOS allows
// in a name, in the current folder (no drive, no path), and no device.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vpc {

// Letters and digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~; a name (1-8 of
// them), optionally a dot and an extension (1-3); not CON, PRN, AUX, NUL,
// COM1-COM4, LPT1-LPT3 or CLOCK$ (DOS's devices, whatever the extension).
bool is_dos_file_name(std::string_view name);

// A name looked up in a folder as DOS looks it up: whatever the letter case
// of the name and of the folder's entries (DATA.TXT from a DOS disk is the
// program's data.txt).
struct FolderEntry {
  std::string name;   // the one entry that matches, as the folder spells it; empty: none
  std::string clash;  // more than one match (they differ only in case): "V106.VRD and v106.vrd"
};
FolderEntry find_in_folder(const std::filesystem::path& folder, std::string_view name);

}  // namespace vpc
