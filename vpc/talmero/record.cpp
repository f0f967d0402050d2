// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/talmero/record.h"

namespace vpc {
namespace {

// Converts the version record between hexadecimal text and an array holding one value of 0 to 15
// per digit. Text enters through parse, configured lays a version string over the result, and
// version and hex turn the digits back into text. Characters are decoded by hex_value, whose -1
// for a non-hex character must be tested before the value is narrowed to uint8_t.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

char hex_digit(uint8_t value, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  return digits[value & 0x0F];
}

}  // namespace

VersionRecord VersionRecord::configured(std::string_view record, std::string_view version) {
  VersionRecord r;
  // A record that does not parse, whether empty or malformed, leaves all digits 0 and reports no
  // error.
  if (std::optional<VersionRecord> given = parse(record)) r = *given;
  // "d.dd": a digit, a point, two digits. Anything else leaves the digits.
  if (version.size() == 4 && version[1] == '.') {
    int d[3] = {hex_value(version[0]), hex_value(version[2]), hex_value(version[3])};
    if (d[0] >= 0 && d[1] >= 0 && d[2] >= 0)
      for (int i = 0; i < 3; ++i) r.digits_[kVersionDigit + i] = static_cast<uint8_t>(d[i]);
  }
  return r;
}

std::optional<VersionRecord> VersionRecord::parse(std::string_view hex) {
  if (hex.size() != kDigits) return std::nullopt;
  VersionRecord r;
  for (int i = 0; i < kDigits; ++i) {
    int v = hex_value(hex[static_cast<size_t>(i)]);
    if (v < 0) return std::nullopt;
    r.digits_[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
  }
  return r;
}

// Bits 12 to 15 are dropped: 0x1234 stores 2, 3, 4, which version() shows as "2.34".
void VersionRecord::set_version_bcd(uint16_t bcd) {
  digits_[kVersionDigit] = static_cast<uint8_t>((bcd >> 8) & 0x0F);
  digits_[kVersionDigit + 1] = static_cast<uint8_t>((bcd >> 4) & 0x0F);
  digits_[kVersionDigit + 2] = static_cast<uint8_t>(bcd & 0x0F);
}

std::string VersionRecord::version() const {
  std::string v;
  v += hex_digit(digits_[kVersionDigit], false);
  v += '.';
  v += hex_digit(digits_[kVersionDigit + 1], false);
  v += hex_digit(digits_[kVersionDigit + 2], false);
  return v;
}

std::string VersionRecord::hex() const {
  std::string out;
  for (uint8_t d : digits_) out += hex_digit(d, true);
  return out;
}

}  // namespace vpc
