// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/run/drive_query.h"

#include "vpc/ide/channel.h"

namespace host {
namespace {

constexpr int kStatusKeyStop = 3;
constexpr int kStatusNotADrive = 4;
constexpr uint8_t kOpenPhase = 1;       // sector count: a phase of exchanges opens
constexpr uint8_t kSelectSlave = 0xB0;  // drive/head: device 1

}  // namespace

const char kAfterQuery[] =
    "The drive's flash loader stays awake after the query. A flash may follow at\n"
    "once: its link check and phase opening start the loader afresh. Before the\n"
    "drive is used as a CD-ROM drive again, switch the PC off and on: the drive\n"
    "starts as a plain ATAPI device, which is how vulm finds it. Whether a reset\n"
    "or a time-out also ends the loader's wait on a real drive is not known.";

void DriveQuery::before_write(vpc::Machine&, uint16_t port, uint8_t value) {
  Stage stage = view_.stage();
  if (stage < Stage::kLinkCheck) return;  // the probe and the question: no drive chosen yet
  uint16_t base = port & 0xFFF8;
  if (base_ == 0) {
    // The link check's first write selects the drive: its channel and device.
    for (int channel = 0; channel < 4; ++channel) {
      if (vpc::kChannels[channel].base != base) continue;
      base_ = base;
      position_ = channel * 2 + (port == base + 6 && value == kSelectSlave ? 1 : 0);
    }
    if (base_ == 0) return;
  }
  if (base != base_) return;  // an end of interrupt goes on
  // The version query opens the first phase; the second opening is the
  // programming phase's first write. A query that ran to its end leaves the
  // stage at the pre-pass, where every write to the drive is programming's.
  bool opening = port == base_ + 2 && value == kOpenPhase;
  if (opening) ++phase_openings_;
  if (stage != Stage::kPrepass && !(opening && phase_openings_ > 1)) return;
  stopped_ = true;
  version_ = view_.drive_version();
  throw vpc::RunEnd{version_.empty() ? kStatusKeyStop : 0, vpc::EndKind::Query};
}

void DriveQuery::before_key_wait(vpc::Machine& m) {
  if (view_.stage() != Stage::kConfirmation || m.key_waiting()) return;
  m.keyboard.push_front(vpc::TimedKey{'y', m.clock.now_ns()});
}

std::string query_result(const DriveQuery& query, const RunOutcome& outcome) {
  std::string where = "position " + std::to_string(query.position()) + ": ";
  if (query.stopped()) {
    if (query.version().empty())
      return where + "a key stopped the query: no version was read; nothing was sent";
    return where + "TALMERO drive, firmware " + query.version() + "; nothing was sent";
  }
  if (outcome.status == kStatusNotADrive)
    return where + "not a TALMERO drive (no answer to the query); nothing was sent";
  return {};
}

std::vector<vpc::TimedKey> position_keys(int position) {
  return {vpc::TimedKey{static_cast<uint8_t>('0' + position), 0}, vpc::TimedKey{'y', 0}};
}

}  // namespace host
