// SPDX-License-Identifier: GPL-2.0-or-later
// The read-only look at a drive (vulm-pc --query, vulm-hw --query): the
// program runs as always through the probe, the question, the link check,
// the version query and the version display, and the run is ended at the
// programming phase's first write to the drive's channel (its phase
// opening), before it is made. No frame of the programming loop, and not
// the write that opens its phase, reaches the drive.
#pragma once

#include <string>
#include <vector>

#include "host/view/program_view.h"
#include "host/view/run.h"
#include "vpc/board/keyboard.h"
#include "vpc/machine.h"

namespace host {

// It answers the confirmation itself, with Y, when no key is waiting there:
// the run ends before anything could be sent, so the operator is never asked
// to confirm an upgrade (the drive question stays theirs).
class DriveQuery : public vpc::PortWatch, public vpc::KeyWatch {
 public:
  // The program's stage and the version it read come from its view; the
  // drive's channel and position from the link check's first write (its
  // drive select).
  explicit DriveQuery(const ProgramView& view) : view_(view) {}

  // Ends the run with status 0 when the version was read, or 3 (the
  // program's own status for it) when a key stopped the version query.
  void before_write(vpc::Machine& m, uint16_t port, uint8_t value) override;
  void before_key_wait(vpc::Machine& m) override;
  // Both watches on m, for the run.
  void watch(vpc::Machine& m) {
    m.set_port_watch(this);
    m.set_key_watch(this);
  }

  bool stopped() const { return stopped_; }
  int position() const { return position_; }
  // As the program keeps it ("1.05"); empty when a key stopped the query.
  const std::string& version() const { return version_; }

 private:
  const ProgramView& view_;
  bool stopped_ = false;
  int position_ = -1;
  uint16_t base_ = 0;       // the drive's channel, once the link check selected it
  int phase_openings_ = 0;  // writes of 1 to its sector count
  std::string version_;
};

// What a query run found, in one line, or empty when the run ended before
// the query had an answer (declined, a usage or file error):
//   "position 2: TALMERO drive, firmware 1.05; nothing was sent"
//   "position 3: not a TALMERO drive (no answer to the query); nothing was sent"
std::string query_result(const DriveQuery& query, const RunOutcome& outcome);

// What the drive's loader needs after a query, as far as the protocol
// tells, and what is not known: printed after the result.
extern const char kAfterQuery[];

// The keys that answer the drive question with this position and confirm
// it, there from the start (before any other key).
std::vector<vpc::TimedKey> position_keys(int position);

}  // namespace host
