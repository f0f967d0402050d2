// SPDX-License-Identifier: GPL-2.0-or-later
// The command line the boot medium's /init gives vulm-hw for a firmware
// file: its name after "--", so that a file named -lead.vrd or --help.vrd is
// a name to vulm-hw, never one of its options.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// end_file: where vulm-hw writes how the run ended, for the launcher.
inline std::vector<std::string> vulm_hw_words(const std::string& program,
                                              const std::string& end_file, bool query,
                                              const std::string& firmware_word) {
  std::vector<std::string> words = {program, "--end-file", end_file};
  if (query) words.push_back("--query");
  words.push_back("--");
  words.push_back(firmware_word);
  return words;
}

}  // namespace launcher
