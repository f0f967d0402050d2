// SPDX-License-Identifier: GPL-2.0-or-later
// The one narrow view host/ has of the program: where the run stands, its
// pages, resends and console attribute, read from the program's own state
// (the host build's variables, or the DOS binary's memory), never from the
// screen. What an operator reads of a run is made from it here: the stage in
// words ("programming page 212 of 516"), the terminal's status row and last
// status, and vulm-pc's end line.
#pragma once

#include <cstdint>
#include <string>

#include "vpc/machine.h"

namespace host {

// The program's stages, in the order a run passes them. A drive phase
// becomes the stage once it sends its first frame, so a key that stops the
// drive phases leaves the stage at the phase it stopped.
enum class Stage : uint8_t {
  kBeforeFirstScreen,
  kDeviceProbe,
  kDriveQuestion,
  kConfirmation,
  kLinkCheck,
  kVersionQuery,
  kPrepass,
  kProgramming,
  kDoneScreen,
  kNotDriveScreen,
  kEnded,  // the done screen's key is taken
};
inline constexpr int kStageCount = 11;

// "drive question", "pre-pass", "not-a-drive screen", ...
const char* stage_name(Stage stage);

// The last line the program printed before it drew anything, or empty.
std::string last_printed_line(const vpc::Machine& m);

// The program keeps the drive's version as the version display shows it:
// " d.dd" and a terminator.
inline constexpr int kVersionTextSize = 6;

// The version in those bytes as they stand in the program's memory ("1.05":
// the three digits the query read), or empty when they are not that text
// (before the query's last answer, or when a key stopped it).
std::string version_in_text(const char (&text)[kVersionTextSize]);

class ProgramView {
 public:
  virtual ~ProgramView() = default;
  // The program's own state can be read (a DOS binary without its map
  // file cannot: it runs unfollowed).
  virtual bool followed() const { return true; }
  // Why it is not followed, for the end line.
  virtual std::string why_not_followed() const { return "the binary has no map file"; }
  virtual Stage stage() const = 0;
  // The pages sent so far, and the estimate the program made from the
  // firmware file's length.
  virtual int page() const = 0;
  virtual int pages() const = 0;
  // Frames sent again at the drive's request, over the whole run: the
  // program's signed 16-bit counter, which wraps (ResendCount counts on).
  virtual int resends() const = 0;
  // The version query's acknowledgement polls so far, all its waits
  // together (65535 when they ran out).
  virtual uint16_t ack_polls() const = 0;
  // The drive question's answer (0-7), once the question has one: from the
  // confirmation on.
  virtual int chosen_position() const = 0;
  // The attribute the program's console writes next (no PC register holds it).
  virtual uint8_t console_attribute() const = 0;
  // The drive error that ended the run as the program shows it ("!! Invalid
  // Flash ID !!"), or empty.
  virtual std::string drive_error() const = 0;
  // The drive's version as the version query read it: version_in_text of
  // the program's own text of it.
  virtual std::string drive_version() const = 0;
};

// The host build's own state (one program per process: the same view for
// every run).
const ProgramView& host_program_view();

// The stage in words: "programming page 3 of 4"; before the first screen,
// the last line the program printed ("after \"Usage: vulm ...\"").
std::string stage_text(const vpc::Machine& m, const ProgramView& view);

// The terminal's status row while the run goes on: the stage, the resends
// while programming (counted without wrapping, as ResendCount gives them),
// and whether the program waits for a key.
std::string live_status(const vpc::Machine& m, const ProgramView& view, bool waiting_for_key,
                        uint64_t resends);

// The status row of a read-only look at the drive (--query): that nothing
// will be sent, and what the operator answers where the program asks (the
// confirmation is answered for them).
std::string query_status(const vpc::Machine& m, const ProgramView& view, bool waiting_for_key);

// The terminal's last status: "done: status 0", or where the run ended and
// its status ("programming page 96 of 514: status 3").
std::string final_status(const vpc::Machine& m, const ProgramView& view, int status);

// The screen dump of m: the machine's screen and cursor, with the attribute
// the program's console would write next.
std::string screen_dump(const vpc::Machine& m, const ProgramView& view);

}  // namespace host
