// SPDX-License-Identifier: GPL-2.0-or-later
// The TALMERO loader's version record: 56 hexadecimal digits, answered one
// per query frame. Digits 29, 30 and 31 are the firmware version (1.05 is
// 1, 0, 5).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vpc {

class VersionRecord {
 public:
  static constexpr int kDigits = 56;
  static constexpr int kVersionDigit = 29;  // 29, 30, 31: "d.dd"

  // All digits 0.
  VersionRecord() { digits_.fill(0); }
  // The record of a drive's machine description: record (56 hex digits) or
  // all zeros when empty, then the version ("d.dd") in digits 29-31.
  static VersionRecord configured(std::string_view record, std::string_view version);
  // 56 hex digits, either case; nothing else.
  static std::optional<VersionRecord> parse(std::string_view hex);

  uint8_t digit(int index) const { return digits_[static_cast<size_t>(index)]; }
  // Digits 29-31 from three BCD digits, as a header frame's bytes 6-7 carry
  // them (0x0106: 1, 0, 6).
  void set_version_bcd(uint16_t bcd);
  // Digits 29-31 as "d.dd" (hex digits above 9 in lower case).
  std::string version() const;
  // The 56 digits, upper case.
  std::string hex() const;

  bool operator==(const VersionRecord&) const = default;

 private:
  std::array<uint8_t, kDigits> digits_;
};

}  // namespace vpc
