// SPDX-License-Identifier: GPL-2.0-or-later
// What the boot medium's launcher says on the console: its menu, and how a
// run of vulm-hw ended. Text only, so that it is the same in tests; the
// launcher fits it to the console's width (host/wrapped_text.h).
#pragma once

#include <string>
#include <vector>

namespace boot {

struct Firmware {
  std::string file;     // v106.vrd
  std::string word;     // v106, vulm-hw's command line
  std::string version;  // "1.06", or "?"
};

// The menu: the PC's IDE functions and channels, what answers on them, the
// firmware files and the keys.
std::string menu_text(const std::vector<Firmware>& files, const std::string& functions,
                      const std::string& positions);

// How vulm-hw's run ended: its own last line (reported, from --end-file)
// when it wrote one, else what the launcher saw of it (its status, or the
// signal that ended it).
std::string end_text(int status, const std::string& reported);

}  // namespace boot
