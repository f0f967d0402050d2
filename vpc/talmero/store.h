// SPDX-License-Identifier: GPL-2.0-or-later
// Where a TALMERO drive keeps its flash and version record between runs:
// drive-N.flash (the raw flash bytes, exactly the flash's size) and
// drive-N.json ({"record": "<56 hex digits>"}) in the machine's state folder.
// Without a folder nothing persists.
//
// One run owns a drive's state: the store holds drive-N.lock (with the
// holder's process ID in it) from its opening to its end, and a second store
// on the same drive is refused at once, naming that process.
//
// A commit replaces both or neither, whatever instant a crash or kill comes:
// each new file is written to a temporary file of a unique name
// (drive-N.flash.tmp-<16 hex digits>, drive-N.json.tmp-...) and synced; then
// drive-N.commit, naming the two, is synced and renamed into place: that
// rename is the commit. The two renames onto drive-N.flash and drive-N.json
// follow, then drive-N.commit goes. Whoever opens the state next finishes a
// commit that a crash cut short, and removes temporary files that no commit
// names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "vpc/talmero/flash_pages.h"
#include "vpc/talmero/record.h"

namespace vpc {

// The state folder holds something that is not a drive's sound state, it is
// another run's, or it cannot be read or written: the message names the
// file and says why.
class StateError : public std::runtime_error {
 public:
  StateError(const std::filesystem::path& file, const std::string& why)
      : std::runtime_error(file.string() + ": " + why) {}
  explicit StateError(const std::string& message) : std::runtime_error(message) {}
};

// A test seam (docs/testing.md): a test's hand in a commit, asked before
// each step, by the step's name
// ("open", "write", "sync", "close" of each new file, "sync temporaries",
// "commit", "sync folder", "finish"; "rename" when an interrupted commit is
// finished). An errno returned fails the step as the system would; 0 lets
// it run.
class CommitProbe {
 public:
  virtual ~CommitProbe() = default;
  virtual int before_step(const char* step) = 0;
};

class TalmeroStore : public FlashSource {
 public:
  static constexpr size_t kMaxRecordFileBytes = 64 * 1024;

  // Opens the drive's state: takes the lock for the store's whole life,
  // makes sure this user can create files in the folder and replace the
  // state files a commit replaces, finishes an interrupted commit, opens the flash (read as needed,
  // never whole at start) and reads the record. Throws StateError for a state file that is not a
  // regular file, a flash file of another size than flash_size, a record file that is not a valid
  // one, a drive another run holds, or a folder it cannot use. probe: none in the product.
  TalmeroStore(std::string state_dir, int position, uint32_t flash_size,
               CommitProbe* probe = nullptr);
  ~TalmeroStore() override;
  TalmeroStore(const TalmeroStore&) = delete;
  TalmeroStore& operator=(const TalmeroStore&) = delete;

  bool persists() const { return !dir_.empty(); }
  std::filesystem::path flash_path() const { return dir_ / name("flash"); }
  std::filesystem::path record_path() const { return dir_ / name("json"); }
  // The record as stored, none when there is no record file.
  const std::optional<VersionRecord>& stored_record() const { return stored_record_; }

  // The stored flash's bytes (erased without a flash file).
  bool read(uint32_t offset, uint8_t* out, size_t n) const override;

  // Saves flash and record as one commit: the pages flash has made, and the
  // stored bytes where it has none. Returns an empty string, or the message
  // naming the file and the cause; then the state stays as it was.
  std::string save(const FlashPages& flash, const VersionRecord& record);

  // A name of the files a store keeps or makes in its folder (drive-N.flash,
  // drive-N.json, drive-N.lock, drive-N.commit and their temporaries).
  static bool is_state_file_name(const std::string& file);

 private:
  class Temporaries;

  std::string name(const char* kind) const;
  // Opening, step by step.
  void open_folder();
  void take_lock();
  void check_folder_takes_files();
  void recover();
  void remove_stray_temporaries();
  void open_flash();
  void read_record();
  // The commit, step by step.
  void commit(const FlashPages& flash, const VersionRecord& record);
  // A new file of a unique name beside final_name, filled, synced and
  // closed: its name.
  std::string write_temporary(const std::string& final_name, Temporaries& made,
                              const std::function<void(int fd)>& fill);
  void put(int fd, const std::filesystem::path& file, const void* data, size_t n);
  void write_flash(int fd, const FlashPages& flash);
  void sync_folder(const char* step_name);
  void put_commit_in_place(const std::string& commit_file);
  // A second name of ours for the flash file there is (none: empty).
  std::string keep_old_flash(Temporaries& made);
  void finish_commit(const std::string& flash_file, const std::string& record_file,
                     const std::string& old_flash);
  // Puts back what a commit that cannot finish had changed: the end of
  // the message that says so.
  std::string undo_commit(bool flash_moved, const std::string& old_flash);
  // Why this user cannot rename a file onto the state file `file` (the
  // folder's sticky bit, an immutable or append-only attribute), or empty.
  std::string cannot_replace(const std::string& file) const;
  // What to do about it, for the message.
  std::string replace_advice(const std::string& file) const;
  // Throws StateError naming the first state file a commit could not
  // replace; `then` ends the message.
  void check_files_replaceable(const char* then) const;
  // An errno that fails the step before it runs (the probe's), or 0.
  int step(const char* name) const;

  std::filesystem::path dir_;
  int position_;
  uint32_t flash_size_;
  CommitProbe* probe_;
  int dir_fd_ = -1;
  int lock_fd_ = -1;
  int flash_fd_ = -1;
  mutable std::string read_error_;
  std::optional<VersionRecord> stored_record_;
};

// The record file's text, and the record read back from one (why, when
// given, says what is wrong with a text that is not one).
std::string record_json(const VersionRecord& record);
std::optional<VersionRecord> parse_record_json(const std::string& text, std::string* why = nullptr);

}  // namespace vpc
