// SPDX-License-Identifier: GPL-2.0-or-later
// Whether writing one path would write over the file another names: the
// same regular file by device and inode (a link, a second name), or, where
// the file is not there yet, the same name in the same folder. Devices and
// FIFOs take any number of writers (two outputs to /dev/null), and are no
// program's input, so they are never the same file here.
#pragma once

#include <string>

namespace host {

bool is_same_file(const std::string& a, const std::string& b);

// The same folder (by device and inode; false when either is not there).
bool is_same_folder(const std::string& a, const std::string& b);

}  // namespace host
