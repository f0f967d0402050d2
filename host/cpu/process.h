// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual PC's CPU in a process of its own. vulm-pc (--com) and vulm
// (VULM_COM) do not link the CPU emulator: they run the whole run in
// vulm-cpu, the one program that maps Unicorn, and watch it. A fault inside
// the emulator (a crash, an abort) then ends only that process: the watcher
// ends the run with 64 and the guest's last place, takes away the outputs
// the run had begun (no output is left half-written; the drives' state is
// committed whole by its store in any case), and the terminal is given back.
//
// The two share one page: vulm-cpu writes there the linear address of each
// block the guest's CPU starts (one store; nothing crosses between the
// processes during the run) and, once it ends by itself, that it did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// True where this program runs a DOS binary on its own CPU (vulm-cpu, the
// tests); false where it hands the run to vulm-cpu.
bool cpu_in_process();

struct CpuRun {
  const char* program;  // "vulm-pc" or "vulm": the command line that follows is its own
  int argc;
  char** argv;
  // Output files the run writes (empty ones are none): taken away, or
  // emptied when they were there before, if the run does not end by itself.
  std::vector<std::string> outputs;
  // The snapshots' folder (empty: none): the snapshots the run made are
  // taken away with the outputs, and the folder if the run made it.
  std::string snapshots_dir;
  bool quiet = false;  // no end line on standard error
  // The run's limit on the host's clock (UINT64_MAX: none): vulm-cpu ends
  // the run there itself; one that has not ended kWatchBeyondLimit later
  // has stopped answering.
  uint64_t real_limit_ms = UINT64_MAX;
};

// How long a vulm-cpu may stay stopped (SIGSTOP, SIGTSTP) before its run is
// ended, how long after the run's real-clock limit it may go on, and how
// long it has to end by itself once a signal to end the run was passed on.
inline constexpr int kWatchStoppedMs = 3000;
inline constexpr int kWatchBeyondLimitMs = 5000;
inline constexpr int kWatchSignalMs = 2000;

// Runs the command line in vulm-cpu and returns the status to end with: the
// run's own, or 64 when vulm-cpu is missing, crashed (SIGKILL included, as
// the out-of-memory killer sends it) or stopped answering (stopped for
// kWatchStoppedMs, or still running kWatchBeyondLimitMs past the real-clock
// limit), saying so on standard error. A signal that ends vulm-cpu from
// outside (a kill, a second Ctrl-C) ends this process too, by the same
// signal, and so does one sent to this process alone: it is passed on, and
// vulm-cpu is made to end within kWatchSignalMs whatever state it is in.
// Whenever the run did not end by itself, its outputs are taken away.
int run_in_cpu_program(const CpuRun& run);

// ---- in vulm-cpu ----

// Finds the page of the program that started this one, if any (none when
// vulm-cpu was started by hand).
void attach_to_watcher();
// Where the CPU writes the address of each block it starts: the shared
// page's word, or nullptr without a watcher.
volatile uint32_t* watched_block_slot();
// The run ended by itself with this status (not by a crash).
void tell_watcher_done(int status);

}  // namespace host
