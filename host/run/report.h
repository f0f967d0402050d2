// SPDX-License-Identifier: GPL-2.0-or-later
// What a run leaves to be read after it: vulm-pc's report (--report) and
// the drives' save failures.
#pragma once

#include <cstdint>
#include <string>

#include "host/view/run.h"
#include "vpc/machine.h"

namespace host {

// The end's name in the report: "exit", "key-wait", "timeout", ...
const char* end_name(vpc::EndKind end);
// Every drive's save failure of this run, one a line; empty when none.
std::string state_errors(const vpc::Machine& m);
// resends: the program's, counted without wrapping (ResendCount).
std::string report_json(const vpc::Machine& m, const RunOutcome& outcome, uint64_t resends);

}  // namespace host
