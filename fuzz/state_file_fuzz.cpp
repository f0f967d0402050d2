// SPDX-License-Identifier: GPL-2.0-or-later
// The drive's record file parser: any bytes are refused with a reason or
// give a record that writes back to a file read as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vpc/talmero/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string why;
  std::optional<vpc::VersionRecord> record = vpc::parse_record_json(text, &why);
  if (!record) {
    if (why.empty()) std::abort();
    return 0;
  }
  if (vpc::parse_record_json(vpc::record_json(*record)) != record) std::abort();
  return 0;
}
