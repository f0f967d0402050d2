// SPDX-License-Identifier: GPL-2.0-or-later
// Running vulm on a virtual PC: one run from program-start state to its end,
// and the harness around it (keys, outputs, report) that vulm-pc offers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/exit_statuses.h"
#include "host/program_view.h"
#include "host/standard_output.h"
#include "vpc/dos_services.h"
#include "vpc/machine.h"

namespace host {

class OutputsOnSignal;

struct RunOutcome {
  int status = 0;
  vpc::EndKind end = vpc::EndKind::Exit;
  // Why the virtual PC stopped the run (end Stopped, status 64).
  std::string stop_message;
};

// Runs the program's main with these words (after the program name) on m,
// which must be fresh. Never throws for anything the program does.
RunOutcome run_program(vpc::Machine& m, const std::vector<std::string>& words);

// A test seam (docs/testing.md, "Test seams"): changes the DOS binary's
// BIOS and DOS services before its run, such as one broken on purpose to
// show that the equality suite notices. None is the product's behaviour.
class ServicesChange {
 public:
  virtual ~ServicesChange() = default;
  virtual void apply(vpc::DosServices& services) = 0;
};

inline constexpr uint64_t kTraceLimitBytes = uint64_t{1} << 30;

struct HarnessOptions {
  std::optional<std::string> machine_file;
  std::string keys;
  vpc::ClockMode clock = vpc::ClockMode::Virtual;
  std::string dir = ".";
  std::string state_dir;
  std::string screen_file;
  std::string png_file;
  std::string snapshots_dir;
  std::string trace_file;
  std::string report_file;
  uint64_t timeout_ms = 3600000;
  // The limit on the host's clock (status 124 too); none given: derived
  // from timeout_ms (real_limit_ms below).
  std::optional<uint64_t> real_timeout_ms;
  // The trace's bound (vpc::Trace): past it the trace ends, and the run
  // with 74.
  uint64_t trace_limit_bytes = kTraceLimitBytes;
  bool tui = false;
  bool quiet = false;  // no end line on standard error
  // The DOS binary to run on the virtual PC's CPU instead of the host build.
  std::string com_file;
  // Read the chosen drive's version and stop before the programming phase
  // writes to it (host/drive_query.h).
  bool query = false;
  // 0-7: the drive question's answer and its confirmation, before the
  // script's keys; -1: none.
  int position = -1;
  ServicesChange* services_change = nullptr;  // must outlive the run
  std::vector<std::string> words;
};

// What a run on the virtual clock may take on the host's clock beyond its
// virtual time limit before it ends all the same: a guest that makes the
// emulator slower than the virtual clock (code that writes itself) still
// ends soon after the limit it was given.
inline constexpr uint64_t kRealSlackMs = 10000;
// The run's limit on the host's clock: the one given, else on the virtual
// clock the time limit plus kRealSlackMs; on the real clock the time limit
// is one already (UINT64_MAX: no other).
uint64_t real_limit_ms(const HarnessOptions& o);

// Screen dumps DIR/001.screen, 002, ... one each time the program waits for
// a key. A dump that cannot be written does not change the run: the first
// failure is kept for the end.
class SnapshotWriter {
 public:
  // An empty dir writes none.
  SnapshotWriter(std::string dir, const ProgramView& view) : dir_(std::move(dir)), view_(view) {}
  void write(const vpc::Machine& m);
  // "cannot write the snapshot DIR/003.screen: cause", or empty.
  const std::string& failure() const { return failure_; }
  // Each snapshot goes onto the list a signal takes away (null: none).
  void take_away_on_signal(OutputsOnSignal* on_signal) { on_signal_ = on_signal; }

 private:
  std::string dir_;
  const ProgramView& view_;
  int count_ = 0;
  std::string failure_;
  OutputsOnSignal* on_signal_ = nullptr;
};

// Everything vulm-pc does: the program's standard output is copied to ours,
// and the run ends with one line on standard error (unless quiet). Returns
// the exit status; throws std::runtime_error
// with a message for a bad machine file, key script or output path, before
// anything runs. Every output file is opened before the run; one that then
// cannot be written, flushed or closed is named on stderr
// ("vulm-pc: cannot write the report r.json: No space left on device") and
// the status is kStatusOutputError.
int run_harness(const HarnessOptions& options);

const char* end_name(vpc::EndKind end);
// Every drive's save failure of this run, one a line; empty when none.
std::string state_errors(const vpc::Machine& m);
// resends: the program's, counted without wrapping (ResendCount).
std::string report_json(const vpc::Machine& m, const RunOutcome& outcome, uint64_t resends);

}  // namespace host
