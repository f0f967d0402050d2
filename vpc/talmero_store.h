// Where a TALMERO drive keeps its flash and version record between runs:
// drive-N.flash (the raw flash bytes) and drive-N.json ({"record": "<56 hex
// digits>"}) in the machine's state folder. Without a folder nothing persists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vpc/talmero_record.h"

namespace vpc {

class TalmeroStore {
 public:
  static constexpr uint8_t kErased = 0xFF;

  TalmeroStore(std::string state_dir, int position);

  bool persists() const { return !dir_.empty(); }
  std::filesystem::path flash_path() const;
  std::filesystem::path record_path() const;

  // The flash as stored, cut or padded with erased bytes to flash_size;
  // erased flash when nothing is stored.
  std::vector<uint8_t> load_flash(uint32_t flash_size) const;
  // The stored record, or none when there is none or it is unreadable.
  std::optional<VersionRecord> load_record() const;
  // Writes both files (each through a temporary file, so a crash never
  // leaves half a flash). Returns false when they could not be written.
  bool save(const std::vector<uint8_t>& flash, const VersionRecord& record) const;

 private:
  std::filesystem::path dir_;
  int position_;
};

// The record file's text, and the digits read back from one.
std::string record_json(const VersionRecord& record);
std::optional<VersionRecord> parse_record_json(const std::string& text);

}  // namespace vpc
