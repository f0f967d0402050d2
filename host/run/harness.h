// SPDX-License-Identifier: GPL-2.0-or-later
// The harness around one run of vulm on a virtual PC that vulm-pc offers:
// keys, outputs, report, the terminal, the query. The run itself is
// host/view/run.h; the report's text host/run/report.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/view/end_words.h"
#include "host/view/run.h"
#include "vpc/machine.h"

namespace host {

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
  // Boot the machine from this medium instead (host/cpu/boot_run.h);
  // com_file, if given, is the binary it is to start, followed through its
  // map.
  std::string boot_image;
  // Read the chosen drive's version and stop before the programming phase
  // writes to it (host/run/drive_query.h).
  bool query = false;
  // 0-7: the drive question's answer and its confirmation, before the
  // script's keys; -1: none.
  int position = -1;
  // Run no program: show what answers at each position (host/run/position_list.h).
  bool list = false;
  ServicesChange* services_change = nullptr;  // must outlive the run
  std::vector<std::string> words;
};

// What a run on the virtual clock may take on the host's clock before it
// ends all the same: kRealFactor times its virtual time limit, and
// kRealSlackMs more. A guest that makes the emulator slower than the virtual
// clock (code that writes itself) still ends; vulm.com's own runs keep far
// within it (a noisy cable's flash takes about its virtual time in a release
// build, six times that with AddressSanitizer).
inline constexpr uint64_t kRealFactor = 4;
inline constexpr uint64_t kRealSlackMs = 30000;
// The run's limit on the host's clock: the one given, else on the virtual
// clock the one derived from its time limit as above; on the real clock the
// time limit is one already (UINT64_MAX: no other).
uint64_t real_limit_ms(const HarnessOptions& o);

// Everything vulm-pc does: the program's standard output is copied to ours,
// and the run ends with one line on standard error (unless quiet). Returns
// the exit status; throws std::runtime_error
// with a message for a bad machine file, key script or output path, before
// anything runs. Every output file is opened before the run; one that then
// cannot be written, flushed or closed is named on stderr
// ("vulm-pc: cannot write the report r.json: No space left on device") and
// the status is kStatusOutputError.
int run_harness(const HarnessOptions& options);

// What vulm-pc knows of a run besides the program's view: the chosen
// drive's own record where it is a virtual one, the firmware file's version.
RunFacts harness_run_facts(const vpc::Machine& m, const ProgramView& view,
                           const RunOutcome& outcome, const HarnessOptions& options);

}  // namespace host
