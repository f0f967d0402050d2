// SPDX-License-Identifier: GPL-2.0-or-later
// What the run report says of a TALMERO drive.
#pragma once

#include <cstdint>
#include <string>

namespace vpc {

struct DriveSummary {
  int position = 0;
  std::string version;  // digits 29-31 of the record, "d.dd"
  bool committed = false;
  uint64_t frames = 0;
  uint64_t resends = 0;
  std::string save_error;  // why the last commit could not be saved; empty when it was
};

}  // namespace vpc
