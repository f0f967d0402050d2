// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/run/report.h"

#include "common/json_text.h"

namespace host {

const char* end_name(vpc::EndKind end) {
  switch (end) {
    case vpc::EndKind::Exit:
      return "exit";
    case vpc::EndKind::Return:
      return "return";
    case vpc::EndKind::KeyWait:
      return "key-wait";
    case vpc::EndKind::Timeout:
      return "timeout";
    case vpc::EndKind::Stopped:
      return "stopped";
    case vpc::EndKind::Query:
      return "query";
  }
  return "exit";
}

std::string report_json(const vpc::Machine& m, const RunOutcome& outcome, uint64_t resends) {
  vpc::OrderedJson drives = vpc::OrderedJson::array();
  for (const vpc::DriveSummary& d : m.drive_summaries()) {
    vpc::OrderedJson drive = {{"position", d.position},
                              {"version", d.version},
                              {"committed", d.committed},
                              {"frames", d.frames},
                              {"resends", d.resends}};
    if (!d.save_error.empty()) drive["state_error"] = d.save_error;
    drives.push_back(std::move(drive));
  }
  vpc::OrderedJson report = {{"exit_status", outcome.status},
                             {"end", end_name(outcome.end)},
                             {"virtual_ms", m.clock.now_ms()},
                             {"port_reads", m.port_reads},
                             {"port_writes", m.port_writes},
                             {"interrupts", m.interrupts_delivered},
                             // The count an operator watches: frames the program sent again because
                             // the drive asked for them (from 5555 the screen warns).
                             {"resends", resends}};
  // A pass-through channel's interrupts are seen by polling its bus-master
  // status at every instruction boundary: thousands of accesses that are
  // the machine's, not the program's.
  if (m.polls_bus_master()) {
    report["bus_master_polls"] = m.bus_master_polls();
    report["bus_master_clears"] = m.bus_master_clears();
  }
  report["drives"] = std::move(drives);
  return vpc::json_document(report);
}

std::string state_errors(const vpc::Machine& m) {
  std::string out;
  for (const vpc::DriveSummary& d : m.drive_summaries())
    if (!d.save_error.empty()) out += (out.empty() ? "" : "\n") + d.save_error;
  return out;
}

}  // namespace host
