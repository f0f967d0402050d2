// SPDX-License-Identifier: GPL-2.0-or-later
// The host programs without the virtual PC's CPU: vulm-pc and vulm hand a
// run of a DOS binary to vulm-cpu (host/cpu/process.h); here the binary
// cannot be loaded, and says so.
#include <stdexcept>

#include "host/cpu/boot_run.h"
#include "host/cpu/com_run.h"

namespace host {

bool cpu_in_process() {
  return false;
}

ComImage load_com(const std::string& path) {
  throw std::runtime_error("cannot run " + path +
                           ": this program has no CPU for a DOS binary (vulm-cpu has it)");
}

RunOutcome run_com(vpc::Machine&, const ComImage& image, const std::vector<std::string>&,
                   const ComRunOptions&, ComRunFigures*) {
  load_com(image.path);
  return {};
}

RunOutcome run_boot(vpc::Machine&, const vpc::BootDisk&, const std::optional<ComImage>&,
                    const BootRunOptions&) {
  throw std::runtime_error(
      "cannot boot the virtual PC: this program has no CPU for it (vulm-cpu has it)");
}

}  // namespace host
