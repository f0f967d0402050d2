// SPDX-License-Identifier: GPL-2.0-or-later
// mkvrd's three commands. Each returns the exit status: 0 done, 2 a file
// that cannot be read or written or is not a valid firmware file. Messages
// go to stderr, results to stdout.
#pragma once

#include <string>

#include "common/firmware_layout.h"

namespace mkvrd {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitFile = 2;

int pack(const std::string& image_file, const std::string& output_file, const PackOptions& options,
         bool crlf);
int check(const std::string& file);
int unpack(const std::string& file, const std::string& image_file);

}  // namespace mkvrd
