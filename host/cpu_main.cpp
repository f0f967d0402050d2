// SPDX-License-Identifier: GPL-2.0-or-later
// vulm-cpu: vulm-pc or vulm with the virtual PC's CPU, for a DOS binary
// (--com, VULM_COM). The one program that links the CPU emulator; vulm-pc
// and vulm start it for such a run and watch it (host/cpu/process.h).
//   vulm-cpu vulm-pc <vulm-pc's command line>
//   vulm-cpu vulm <vulm's command line>
#include <cstdio>
#include <cstring>

#include "common/standard_output.h"
#include "host/cpu/process.h"
#include "host/program_mains.h"
#include "host/view/exit_statuses.h"

int main(int argc, char** argv) {
  host::attach_to_watcher();
  host::start_checked_stdout();
  int status = host::kStatusOwnError;
  if (argc >= 2 && std::strcmp(argv[1], "vulm-pc") == 0) {
    status = host::finish_stdout("vulm-pc", host::vulm_pc_main(argc - 1, argv + 1));
  } else if (argc >= 2 && std::strcmp(argv[1], "vulm") == 0) {
    status = host::finish_stdout("vulm", host::vulm_main(argc - 1, argv + 1));
  } else if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("vulm-cpu (vulm) " VULM_VERSION);
    status = host::finish_stdout("vulm-cpu", 0);
  } else {
    std::fprintf(stderr,
                 "usage: vulm-cpu vulm-pc|vulm [their command line]\n"
                 "The virtual PC with its CPU for a DOS binary, as vulm-pc --com and vulm with\n"
                 "VULM_COM run it; they start this program themselves.\n");
    status = argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : host::kStatusOwnError;
  }
  host::tell_watcher_done(status);
  return status;
}
