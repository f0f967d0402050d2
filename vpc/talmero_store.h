// SPDX-License-Identifier: GPL-2.0-or-later
// Where a TALMERO drive keeps its flash and version record between runs:
// drive-N.flash (the raw flash bytes) and drive-N.json ({"record": "<56 hex
// digits>"}) in the machine's state folder. Without a folder nothing persists.
//
// A commit replaces both or neither, whatever instant a crash or kill comes:
// each new file is written to a temporary file of a unique name
// (drive-N.flash.tmp-<16 hex digits>, drive-N.json.tmp-...) and synced; then
// drive-N.commit, naming the two, is synced and renamed into place: that
// rename is the commit. The two renames onto drive-N.flash and drive-N.json
// follow, then drive-N.commit goes. Whoever opens the state next (under the
// lock drive-N.lock, which every load and commit holds) finishes a commit
// that a crash cut short, and removes temporary files that no commit names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "vpc/flash_pages.h"
#include "vpc/talmero_record.h"

namespace vpc {

// The state folder holds something that is not a drive's sound state, or it
// cannot be read: the message names the file.
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TalmeroStore : public FlashSource {
 public:
  // A flash the state file does not fill reads as erased flash beyond its
  // end; a longer file is cut to flash_size.
  static constexpr size_t kMaxRecordFileBytes = 64 * 1024;
  static constexpr int kLockWaitSeconds = 30;

  // Opens the drive's state: takes the lock, finishes an interrupted commit,
  // opens the flash (read as needed, never whole at start) and reads the
  // record. Throws StateError for a state file that is not a regular file,
  // a record file that is not a valid one, or a folder it cannot use.
  TalmeroStore(std::string state_dir, int position, uint32_t flash_size);
  ~TalmeroStore() override;
  TalmeroStore(const TalmeroStore&) = delete;
  TalmeroStore& operator=(const TalmeroStore&) = delete;

  bool persists() const { return !dir_.empty(); }
  std::filesystem::path flash_path() const { return dir_ / name("flash"); }
  std::filesystem::path record_path() const { return dir_ / name("json"); }
  // The record as stored, none when there is no record file.
  const std::optional<VersionRecord>& stored_record() const { return stored_record_; }

  // The stored flash's bytes (erased beyond the file's end or without one).
  bool read(uint32_t offset, uint8_t* out, size_t n) const override;

  // Saves flash and record as one commit. Returns an empty string, or the
  // message naming the file and the cause; then the state stays as it was.
  std::string save(const FlashPages& flash, const VersionRecord& record);

  // Tests: called before each step of a commit with the step's name; an
  // errno returned fails the step as the system would.
  void set_step_probe(std::function<int(const char*)> probe) { probe_ = std::move(probe); }

 private:
  std::string name(const char* kind) const;
  void recover();
  void remove_stray_temporaries();
  int lock();
  void commit(const FlashPages& flash, const VersionRecord& record);

  std::filesystem::path dir_;
  int position_;
  uint32_t flash_size_;
  int dir_fd_ = -1;
  int flash_fd_ = -1;
  uint64_t flash_file_size_ = 0;
  mutable std::string read_error_;
  std::optional<VersionRecord> stored_record_;
  std::function<int(const char*)> probe_;
};

// The record file's text, and the record read back from one (why, when
// given, says what is wrong with a text that is not one).
std::string record_json(const VersionRecord& record);
std::optional<VersionRecord> parse_record_json(const std::string& text, std::string* why = nullptr);

}  // namespace vpc
