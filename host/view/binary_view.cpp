// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/view/binary_view.h"

namespace host {
namespace {

// DOS loads a .com image right after the 256-byte PSP, so no symbol of the program may lie below
// this offset.
constexpr uint64_t kImageOffset = 0x100;
constexpr uint64_t kSegmentBytes = 0x10000;
// The console's attribute follows its column and row, two 32-bit ints in
// the DOS build.
constexpr uint16_t kConsoleAttributeOffset = 8;
constexpr size_t kDriveErrorMax = 80;      // a screen row
constexpr uint8_t kFirstAttribute = 0x07;  // the screen's colour at power-on

}  // namespace

BinarySymbols BinarySymbols::find(const LinkMap& map, size_t image_size) {
  auto offset_of = [&](const char* symbol, uint64_t width) -> uint16_t {
    std::optional<uint64_t> at = map.address(symbol);
    if (!at)
      throw LinkMapError(map.name() + ": no symbol " + symbol + "; not the map file of vulm.com");
    // The whole variable must fit, not only its first byte: a 2-byte one at FFFEh ends exactly at
    // 10000h and passes, one at FFFFh is refused.
    if (*at < kImageOffset || *at + width > kSegmentBytes)
      throw LinkMapError(map.name() + ": " + symbol + " lies outside the program's segment");
    return static_cast<uint16_t>(*at);
  };
  uint64_t image_end = offset_of("__image_end", 0);
  // An end at 5100h means 5100h - 100h = 20480 bytes of image. The size is compared before the
  // other lookups, so a map of another build is named as such and not as a missing symbol.
  if (image_end - kImageOffset != image_size)
    throw LinkMapError(map.name() + ": the map of an image of " +
                       std::to_string(image_end - kImageOffset) + " bytes, not of this one (" +
                       std::to_string(image_size) + " bytes): the map of another build");
  BinarySymbols s;
  s.run_stage = offset_of("vulm::RunStage", 1);
  s.page_counter = offset_of("vulm::PageCounter", 2);
  s.pages = offset_of("vulm::NumOfPages", 2);
  s.resends = offset_of("vulm::ResendErrorCounter", 2);
  s.ack_polls = offset_of("vulm::L_counter", 2);
  s.drive_error_text = offset_of("vulm::DriveErrorText", 2);
  s.console = offset_of("vulm::console", kConsoleAttributeOffset + 1);
  s.version = offset_of("vulm::VerNum", kVersionTextSize);
  s.position = offset_of("vulm::Drive2_B_upgraded", 2);
  return s;
}

Stage BinaryProgramView::stage() const {
  if (!symbols_) return Stage::kBeforeFirstScreen;
  uint8_t value = m_.memory.read8(segment_, symbols_->run_stage);
  // The byte comes from the running program's memory and can hold any value; one outside the enum
  // counts as the first stage.
  return value < kStageCount ? static_cast<Stage>(value) : Stage::kBeforeFirstScreen;
}

uint8_t BinaryProgramView::console_attribute() const {
  if (!symbols_) return kFirstAttribute;
  return m_.memory.read8(segment_,
                         static_cast<uint16_t>(symbols_->console + kConsoleAttributeOffset));
}

std::string BinaryProgramView::drive_error() const {
  std::string text;
  if (!symbols_) return text;
  uint16_t at = m_.memory.read16(segment_, symbols_->drive_error_text);
  // A null pointer means there is no text; following it would read the start of the segment.
  if (at == 0) return text;
  // Stops at a NUL, after 80 characters or at the segment's end, whichever comes first. The sum is
  // wider than 16 bits, so it cannot wrap: from FFFEh at most two bytes are read.
  for (size_t i = 0; i < kDriveErrorMax && at + i < kSegmentBytes; ++i) {
    char c = static_cast<char>(m_.memory.read8(segment_, static_cast<uint16_t>(at + i)));
    if (c == '\0') break;
    text += c;
  }
  return text;
}

std::string BinaryProgramView::drive_version() const {
  if (!symbols_) return {};
  char text[kVersionTextSize];
  // Copies the whole field without looking for a NUL. find() has checked that all of it lies
  // inside the segment, so the offset cannot wrap.
  for (int i = 0; i < kVersionTextSize; ++i)
    text[i] =
        static_cast<char>(m_.memory.read8(segment_, static_cast<uint16_t>(symbols_->version + i)));
  return version_in_text(text);
}

}  // namespace host
