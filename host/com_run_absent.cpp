// SPDX-License-Identifier: GPL-2.0-or-later
// --com in a build without the virtual PC's CPU (the static programs for the
// test guests): the binary cannot be loaded, and says so.
#include <stdexcept>

#include "host/com_run.h"

namespace host {

ComImage load_com(const std::string& path) {
  throw std::runtime_error("cannot run " + path +
                           ": this build has no CPU for vulm.com (the static programs leave "
                           "Unicorn out); use the default build");
}

RunOutcome run_com(vpc::Machine&, const ComImage& image, const std::vector<std::string>&,
                   const ComRunOptions&, ComRunFigures*) {
  load_com(image.path);
  return {};
}

}  // namespace host
