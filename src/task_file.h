// SPDX-License-Identifier: GPL-2.0-or-later
// The IDE task-file registers, as offsets from a channel's base port; the
// probe, the link check and the exchange all name them from here. Reads and
// writes of +1 and +7 reach different registers, named by both sides.
#pragma once

#include <stdint.h>

namespace vulm {

enum TaskFileRegister : uint16_t {
  kData = 0,
  kErrorFeatures = 1,
  kSectorCount = 2,
  kSectorNumber = 3,
  kCylinderLow = 4,
  kCylinderHigh = 5,
  kDriveHead = 6,
  kStatusCommand = 7,
};

}  // namespace vulm
