// SPDX-License-Identifier: GPL-2.0-or-later
// The program view of vulm.com on the virtual PC's CPU: the program's own
// variables in the binary's memory, at the addresses its map file gives,
// found once before the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/view/link_map.h"
#include "host/view/program_view.h"
#include "vpc/machine.h"

namespace host {

// Offsets in the program's segment of what the view reads.
struct BinarySymbols {
  uint16_t run_stage = 0;         // vulm::RunStage, a byte
  uint16_t page_counter = 0;      // vulm::PageCounter, a 16-bit int
  uint16_t pages = 0;             // vulm::NumOfPages
  uint16_t resends = 0;           // vulm::ResendErrorCounter
  uint16_t ack_polls = 0;         // vulm::L_counter
  uint16_t drive_error_text = 0;  // vulm::DriveErrorText, a pointer (its low word the offset)
  uint16_t console = 0;           // vulm::console: column and row (32-bit ints), attribute
  uint16_t version = 0;           // vulm::VerNum, the drive's version as text
  uint16_t position = 0;          // vulm::Drive2_B_upgraded, the drive question's answer

  // Finds them in the map of a binary of image_size bytes loaded at 0100h;
  // throws LinkMapError when one is missing, lies outside the segment, or
  // the map's image is not of that size (the map of another build).
  static BinarySymbols find(const LinkMap& map, size_t image_size);
};

// Without symbols (a binary without a map file) the program is not
// followed: no stage beyond the first, no page, the screen's first colour.
class BinaryProgramView : public ProgramView {
 public:
  BinaryProgramView(const vpc::Machine& m, uint16_t segment,
                    const std::optional<BinarySymbols>& symbols)
      : m_(m), segment_(segment), symbols_(symbols) {}
  bool followed() const override { return symbols_.has_value(); }
  Stage stage() const override;
  int page() const override { return word(&BinarySymbols::page_counter); }
  int pages() const override { return word(&BinarySymbols::pages); }
  int resends() const override { return word(&BinarySymbols::resends); }
  uint16_t ack_polls() const override {
    return static_cast<uint16_t>(word(&BinarySymbols::ack_polls));
  }
  int chosen_position() const override { return word(&BinarySymbols::position); }
  uint8_t console_attribute() const override;
  std::string drive_error() const override;
  std::string drive_version() const override;

 private:
  int word(uint16_t BinarySymbols::*offset) const {
    if (!symbols_) return 0;
    return static_cast<int16_t>(m_.memory.read16(segment_, (*symbols_).*offset));
  }

  const vpc::Machine& m_;
  uint16_t segment_;
  std::optional<BinarySymbols> symbols_;
};

}  // namespace host
