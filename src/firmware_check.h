// SPDX-License-Identifier: GPL-2.0-or-later
// The check that a firmware file may be sent at all, made before any screen
// is drawn or any port touched. Shared by vulm and mkvrd.
#pragma once

#include <stdint.h>

namespace vulm {

struct FirmwareProblem {
  int line;            // counted from 1
  const char* reason;  // "lowercase digit", "line too long", ...
};

// Reads the whole file with the DOS text rules. True when it may be sent;
// otherwise problem names the first offending line. For a file that may be
// sent, image_checksum (when given) receives the sum of the payload sums of
// its lines after the third: what the checksum pre-pass would add up.
bool check_firmware_file(const char* name, FirmwareProblem* problem,
                         uint16_t* image_checksum = nullptr);

}  // namespace vulm
