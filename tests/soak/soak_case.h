// SPDX-License-Identifier: GPL-2.0-or-later
// One seeded run of the fault soak: a small firmware image, the faults its
// drive suffers, and the end the program's reply tables give for them.
//
// The expected end is derived from the faults alone. A mix is one of two
// kinds, so that every end stays derivable without a second model of the
// conversation:
//   noise  - damaged frames, slow handshakes, forced replies whose meaning
//            does not depend on where they land (1, 3-6, 9, anything in the
//            version query), a loader that stops acknowledging;
//   moment - no damage, so the exchanges of the programming phase fall on
//            known frames, and one forced reply placed on a chosen frame and
//            byte pair (2, 7, 8, 0, 10-127 mean different things there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vpc/config/machine_config.h"

namespace soak {

// The version query: 56 frames of 6 exchanges, before the programming phase.
inline constexpr uint64_t kQueryExchanges = 336;
// Not-acknowledged polls over the version query that end it as "not a drive".
inline constexpr uint64_t kNotDrivePolls = 65535;
// Every run's key script: the drive question, the confirmation, and a key
// long after the last fault-free programming could end (the done screen
// takes it; a dead loader's wait ends on it).
inline constexpr uint64_t kLateKeyMs = 6000;
inline constexpr uint64_t kTimeoutMs = 12000;
inline constexpr int kDrivePosition = 2;
inline constexpr uint32_t kFlashBytes = 64 * 1024;

// A frame of the programming phase as a drive that accepts everything sees
// it: the header, every file line as a data frame (lines 1-3 are not pages),
// the checksum frame, the final frame.
enum class FrameKind { Header, Line, Page, Checksum, Final };

struct FrameSpan {
  FrameKind kind;
  int number;               // Page: the page, from 1; Line: the file line, 1-3
  uint64_t first_exchange;  // counted from 1 since power-on
  int pairs;
};

std::vector<FrameSpan> programming_frames(const std::vector<std::string>& lines);
std::string frame_name(const FrameSpan& frame);

// What the drive's flash holds when the run is over.
enum class FlashEnd {
  Unchanged,   // as it was before the run
  Image,       // the whole image at offset 0
  FirstPages,  // the pages before pages_kept + 1, the rest as it was
};

struct ExpectedEnd {
  int status = 0;
  FlashEnd flash = FlashEnd::Image;
  int pages_kept = 0;
  bool committed = true;
  uint64_t stop_exchange = 0;  // the first exchange never acknowledged, 0: none
  // Both sides stay in step, so the drive asks for a frame again only when
  // a forced reply 1 tells it to.
  bool in_step = false;
  int fatal_reply = 0;  // the reply 3-6 that ends a run with status 5
  std::string why;
};

struct SoakCase {
  uint64_t seed = 0;
  std::vector<uint8_t> image;
  std::vector<uint8_t> flash_before;
  size_t page_bytes = 128;
  bool crlf = false;
  std::vector<std::string> lines;  // the firmware file, without line ends
  vpc::DeviceConfig drive;         // the TALMERO drive with its faults
  std::string kind;                // "noise" or "moment"
  ExpectedEnd expected;

  std::string file_text() const;
  // The flash a run with this end leaves.
  std::vector<uint8_t> expected_flash() const;
  // Everything needed to replay the run: the image, the machine file's
  // device table and the key script.
  std::string describe() const;
  // The machine file of the run's devices, as vulm-pc reads it.
  std::string machine_file() const;
};

SoakCase make_case(uint64_t seed);

}  // namespace soak
