// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/talmero_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "vpc/json_text.h"
#include "vpc/regular_file.h"

namespace vpc {
namespace {

// Loads and saves a drive's flash image and version record as files in one folder, working
// relative to a folder descriptor opened at construction. Loading and saving both take the lock
// and then run the same recovery routine before they touch the state. A save writes its
// temporaries, renames the commit file into place and leaves the final renames to that routine, so
// a normal save and a repair after a crash share one path. Reads take no lock and go through the
// flash descriptor opened at load. A failed step travels as a Failure, which becomes a StateError
// at construction or a returned message from a save.
constexpr const char* kTemporaryMark = ".tmp-";
// Must match the width that unique_suffix() prints, because is_temporary_of() checks the exact
// length.
constexpr size_t kTemporaryDigits = 16;
constexpr size_t kWriteChunk = 64 * 1024;

// A step of a commit that failed: the file it was about and the cause.
struct Failure {
  std::filesystem::path file;
  std::string what;
};

std::string cause(int error) {
  return std::strerror(error);
}

// Opens an existing state file for reading, regular files only, never
// blocking and never following a symbolic link; not open when there is none.
RegularFile open_state_file(int dir_fd, const std::filesystem::path& path) {
  RegularFile file =
      RegularFile::open_in(dir_fd, path.filename().string(), path, FinalLink::kRefuse);
  // A missing file is no error here: it comes back not open, and callers test is_open().
  if (file.is_open() || file.missing()) return file;
  if (file.kind() == FileKind::kUnknown)
    throw StateError(path.string() + ": " + cause(file.error()));
  throw StateError(path.string() + ": is " + file_kind_name(file.kind()) +
                   "; a drive's state files must be regular files");
}

std::string read_small_file(RegularFile& file, size_t limit) {
  std::string text;
  switch (file.read_all(text, limit)) {
    case RegularFile::ReadAll::kDone:
      break;
    case RegularFile::ReadAll::kTooLarge:
      throw StateError(file.path().string() + ": larger than " + std::to_string(limit) +
                       " bytes; not a file of this drive's state");
    case RegularFile::ReadAll::kFailed:
      throw StateError(file.path().string() + ": " + cause(file.error()));
  }
  return text;
}

// Accepts exactly final_name, the mark and 16 lower-case hex digits, as unique_suffix() prints
// them. For drive-0.flash that is 13 + 5 + 16 = 34 characters. A matching name has no slash after
// the prefix, so a name taken from a commit file stays inside the folder, and drive-10's files
// never match drive-1.
bool is_temporary_of(const std::string& file, const std::string& final_name) {
  std::string prefix = final_name + kTemporaryMark;
  if (file.size() != prefix.size() + kTemporaryDigits ||
      file.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (size_t i = prefix.size(); i < file.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(file[i])) || std::isupper(file[i])) return false;
  return true;
}

std::string unique_suffix() {
  // Seeded once per process, on the first call. Uniqueness is only likely, so the caller creates
  // the file with O_EXCL and draws another name on a clash.
  static std::mt19937_64 generator{
      std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32) ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  char digits[kTemporaryDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(generator()));
  return digits;
}

}  // namespace

// With an empty state_dir both descriptors stay -1: reads then give erased bytes and save()
// reports success without writing.
TalmeroStore::TalmeroStore(std::string state_dir, int position, uint32_t flash_size)
    : dir_(std::move(state_dir)), position_(position), flash_size_(flash_size) {
  if (!persists()) return;
  dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0 && errno == ENOENT) {
    // The folder is made on first use.
    std::error_code ec;
    // The error code is not looked at: if the folder could not be made, the second open fails and
    // its errno is reported.
    std::filesystem::create_directories(dir_, ec);
    dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir_fd_ < 0)
    throw StateError(dir_.string() + ": cannot open the state folder (" + cause(errno) + ")");
  try {
    // Lock, recover, then open, in that order. Opening before recovery could pair an old flash
    // with a new record. The lock lasts to the end of this block; later reads do without it.
    FileDescriptor held(lock());
    recover();
    RegularFile flash = open_state_file(dir_fd_, flash_path());
    if (flash.is_open()) {
      // The size is taken before take_fd() moves the descriptor out of the file object. It stays
      // fixed for the life of the store.
      flash_file_size_ = flash.size();
      flash_fd_ = flash.take_fd().release();
    }
    RegularFile record = open_state_file(dir_fd_, record_path());
    if (record.is_open()) {
      std::string text = read_small_file(record, kMaxRecordFileBytes);
      std::string why;
      stored_record_ = parse_record_json(text, &why);
      if (!stored_record_)
        throw StateError(record_path().string() + ": not a valid record file: " + why);
    }
  } catch (const Failure& f) {
    ::close(dir_fd_);
    // The destructor does not run for a constructor that throws, so both descriptors are closed by
    // hand here and in the next handler.
    if (flash_fd_ >= 0) ::close(flash_fd_);
    throw StateError(f.file.string() + ": " + f.what);
  } catch (...) {
    ::close(dir_fd_);
    if (flash_fd_ >= 0) ::close(flash_fd_);
    throw;
  }
}

TalmeroStore::~TalmeroStore() {
  if (flash_fd_ >= 0) ::close(flash_fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

std::string TalmeroStore::name(const char* kind) const {
  return "drive-" + std::to_string(position_) + "." + kind;
}

// Returns a descriptor that holds an exclusive flock; closing it releases the lock, so the caller
// must keep it for as long as it works on the state. The lock file itself is left in place: were
// it deleted, two runs could each lock a different file of the same name.
int TalmeroStore::lock() {
  std::filesystem::path path = dir_ / name("lock");
  int fd = ::openat(dir_fd_, name("lock").c_str(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    int error = errno;
    if (error == ELOOP) throw Failure{path, "is a symbolic link; the lock must be a regular file"};
    throw Failure{path, "cannot open the lock (" + cause(error) + ")"};
  }
  FileDescriptor held(fd);
  struct stat st;
  // O_NONBLOCK lets the open return even when the name is a FIFO; this check then refuses anything
  // but a regular file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw Failure{path, "is not a regular file; the lock must be one"};
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(kLockWaitSeconds);
  // Polls every 5 ms without blocking so that the wait can end after kLockWaitSeconds; a blocking
  // flock has no timeout.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR)
      throw Failure{path, "cannot take the lock (" + cause(errno) + ")"};
    if (std::chrono::steady_clock::now() > give_up)
      throw Failure{path, "another run has held the lock for " + std::to_string(kLockWaitSeconds) +
                              " seconds"};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return held.release();
}

// Must run with the lock held: without it, the temporaries of a commit another run is still
// writing would be taken for strays. It can be repeated after being cut short at any point.
void TalmeroStore::recover() {
  std::filesystem::path commit_path = dir_ / name("commit");
  RegularFile commit_file = open_state_file(dir_fd_, commit_path);
  if (commit_file.is_open()) {
    std::string text = read_small_file(commit_file, kMaxRecordFileBytes);
    // With exceptions turned off, malformed text gives a discarded value, which is not an object,
    // so both names come out empty and the commit is refused below.
    OrderedJson names = OrderedJson::parse(text, nullptr, false);
    auto named = [&](const char* key, const std::string& final_name) -> std::string {
      // The contains() test also keeps operator[] from adding a missing key, which would change
      // the size checked below.
      if (!names.is_object() || !names.contains(key) || !names[key].is_string()) return {};
      std::string file = names[key].get<std::string>();
      return is_temporary_of(file, final_name) ? file : std::string();
    };
    std::string flash = named("flash", name("flash"));
    std::string record = named("record", name("json"));
    // Both names are checked before the first rename, so a bad commit file changes nothing.
    if (flash.empty() || record.empty() || names.size() != 2)
      throw StateError(commit_path.string() +
                       ": not a commit file of this drive; the state cannot be trusted");
    // ENOENT means an earlier attempt already made this rename. If a run died after renaming the
    // flash, the next one skips the flash and renames only the record.
    for (const auto& [from, to] :
         {std::pair{flash, name("flash")}, std::pair{record, name("json")}})
      if ((probe_ && (errno = probe_("rename")) != 0) ||
          (::renameat(dir_fd_, from.c_str(), dir_fd_, to.c_str()) != 0 && errno != ENOENT))
        throw Failure{dir_ / to, "cannot finish the interrupted commit (" + cause(errno) + ")"};
    // The renames must reach the disk before the commit file goes. Otherwise a crash could leave
    // one new and one old file with nothing left to say that work remains.
    if (::fsync(dir_fd_) != 0) throw Failure{dir_, "cannot sync the folder (" + cause(errno) + ")"};
    if (::unlinkat(dir_fd_, name("commit").c_str(), 0) != 0 && errno != ENOENT)
      throw Failure{commit_path, "cannot remove it (" + cause(errno) + ")"};
    ::fsync(dir_fd_);
  }
  // Comes last, when the temporaries a commit named have already been renamed and whatever is left
  // belongs to no commit.
  remove_stray_temporaries();
}

void TalmeroStore::remove_stray_temporaries() {
  // Only files of our own names: a temporary of a commit that never happened.
  int fd = ::dup(dir_fd_);
  if (fd < 0) return;
  // On success the listing owns fd and closedir() closes it, hence the duplicate of dir_fd_. The
  // two share one directory offset, so a second pass would start at the end without the rewind.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  ::rewinddir(listing);
  // Names are collected first, so that files are not deleted from the folder while it is being
  // listed.
  std::vector<std::string> strays;
  while (dirent* entry = ::readdir(listing)) {
    std::string file = entry->d_name;
    if (is_temporary_of(file, name("flash")) || is_temporary_of(file, name("json")) ||
        is_temporary_of(file, name("commit")))
      strays.push_back(file);
  }
  ::closedir(listing);
  for (const std::string& file : strays) {
    struct stat st;
    // Failures are ignored: a stray left behind is tried again at the next recovery.
    if (::fstatat(dir_fd_, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dir_fd_, file.c_str(), 0);
  }
}

bool TalmeroStore::read(uint32_t offset, uint8_t* out, size_t n) const {
  // Filling the buffer first covers every short case. With a 100-byte file, offset 96 and n 8,
  // wanted is 4 and the last four bytes stay erased.
  std::memset(out, FlashPages::kErased, n);
  if (flash_fd_ < 0 || offset >= flash_file_size_) return true;
  size_t wanted = static_cast<size_t>(std::min<uint64_t>(n, flash_file_size_ - offset));
  size_t done = 0;
  while (done < wanted) {
    ssize_t got = ::pread(flash_fd_, out + done, wanted - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Only the first error is kept, and it is never cleared: from then on save() refuses to
      // write.
      if (read_error_.empty())
        read_error_ = flash_path().string() + ": cannot read it (" + cause(errno) + ")";
      // Drops bytes from earlier passes of the loop, so a failed read hands out no partial data.
      std::memset(out, FlashPages::kErased, n);
      return false;
    }
    if (got == 0) break;  // cut short since it was opened: erased beyond
    done += static_cast<size_t>(got);
  }
  return true;
}

std::string TalmeroStore::save(const FlashPages& flash, const VersionRecord& record) {
  if (!persists()) return {};
  // After a failed read, callers were given erased bytes in place of stored ones, and a commit
  // could make those permanent.
  if (!read_error_.empty()) return read_error_ + "; the drive's state stays as it was";
  try {
    commit(flash, record);
    return {};
  } catch (const Failure& f) {
    return f.file.string() + ": " + f.what;
  } catch (const StateError& e) {
    return e.what();
  }
}

void TalmeroStore::commit(const FlashPages& flash, const VersionRecord& record) {
  // Puts the probe's result in errno, so a simulated failure takes the same error path and gives
  // the same message as a real one.
  auto step = [&](const char* what) {
    int error = probe_ ? probe_(what) : 0;
    errno = error;
    return error;
  };
  FileDescriptor held(lock());
  recover();  // a run killed meanwhile is finished first

  // Temporary files made by this commit, removed again unless it happens.
  std::vector<std::string> made;
  bool committed = false;
  struct Cleanup {
    int dir_fd;
    std::vector<std::string>& made;
    bool& committed;
    // Runs while the lock is still held, since held was declared earlier and is destroyed later.
    ~Cleanup() {
      if (committed) return;
      for (const std::string& file : made) ::unlinkat(dir_fd, file.c_str(), 0);
    }
  } cleanup{dir_fd_, made, committed};

  auto write_temporary = [&](const std::string& final_name, auto&& write_body) {
    std::filesystem::path final_path = dir_ / final_name;
    std::string file;
    int fd = -1;
    for (int tries = 0; fd < 0; ++tries) {
      file = final_name + kTemporaryMark + unique_suffix();
      fd = step("open") != 0 ? -1
                             : ::openat(dir_fd_, file.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      // Only a name clash is retried, up to 18 attempts in all; any other error ends the commit at
      // once.
      if (fd < 0 && (errno != EEXIST || tries > 16))
        throw Failure{final_path, "cannot create its new copy (" + cause(errno) + ")"};
    }
    // Recorded only after the exclusive create succeeded, so cleanup never deletes a file this
    // commit did not make.
    made.push_back(file);
    FileDescriptor out(fd);
    auto put = [&](const uint8_t* bytes, size_t n) {
      while (n > 0) {
        ssize_t wrote = step("write") != 0 ? -1 : ::write(fd, bytes, n);
        if (wrote < 0 && errno == EINTR) continue;
        // A write of zero bytes is reported as a full disk; treating it as progress would loop for
        // ever.
        if (wrote <= 0)
          throw Failure{final_path, "cannot write it (" + cause(wrote < 0 ? errno : ENOSPC) + ")"};
        bytes += wrote;
        n -= static_cast<size_t>(wrote);
      }
    };
    write_body(put);
    if (step("sync") != 0 || ::fsync(fd) != 0)
      throw Failure{final_path, "cannot sync it (" + cause(errno) + ")"};
    // release() gives up ownership first, so the descriptor is not closed a second time when out
    // is destroyed.
    if (step("close") != 0 || ::close(out.release()) != 0)
      throw Failure{final_path, "cannot close it (" + cause(errno) + ")"};
    return file;
  };

  std::string flash_file = write_temporary(name("flash"), [&](auto& put) {
    std::vector<uint8_t> chunk(kWriteChunk);
    // The image goes out in pieces, not as one buffer: 150,000 bytes are written as 65,536, 65,536
    // and 18,928.
    for (uint32_t at = 0; at < flash.size(); at += kWriteChunk) {
      size_t n = std::min<size_t>(kWriteChunk, flash.size() - at);
      if (!flash.read(at, chunk.data(), n))
        throw Failure{flash_path(), read_error_.empty() ? "cannot read it" : read_error_};
      put(chunk.data(), n);
    }
  });
  std::string record_text = record_json(record);
  std::string record_file = write_temporary(name("json"), [&](auto& put) {
    put(reinterpret_cast<const uint8_t*>(record_text.data()), record_text.size());
  });
  // recover() requires exactly these two keys, so a change here must be made there too.
  OrderedJson names = {{"flash", flash_file}, {"record", record_file}};
  std::string names_text = json_inline(names) + "\n";
  std::string commit_file = write_temporary(name("commit"), [&](auto& put) {
    put(reinterpret_cast<const uint8_t*>(names_text.data()), names_text.size());
  });
  std::filesystem::path commit_path = dir_ / name("commit");
  // The temporaries' names are on disk before a commit can name them.
  if (step("sync temporaries") != 0 || ::fsync(dir_fd_) != 0)
    throw Failure{commit_path, "cannot sync the state folder (" + cause(errno) + ")"};
  if (step("commit") != 0 ||
      ::renameat(dir_fd_, commit_file.c_str(), dir_fd_, name("commit").c_str()) != 0)
    throw Failure{commit_path, "cannot put it in place (" + cause(errno) + ")"};
  // Set directly after the rename. Deleting the temporaries from here on would lose the new data
  // unnoticed, because recover() takes a missing one as already renamed.
  committed = true;
  // From here on the commit stands: a failure below is finished by the next
  // run that opens this state.
  try {
    if (step("sync folder") != 0 || ::fsync(dir_fd_) != 0)
      throw Failure{commit_path, "cannot sync the state folder (" + cause(errno) + ")"};
    if (step("finish") != 0) throw Failure{commit_path, "cannot finish it (" + cause(errno) + ")"};
    // Reads the commit file back and does the final renames. flash_fd_ and stored_record_ keep
    // what was loaded at construction.
    recover();
  } catch (Failure& f) {
    f.what += "; the next run that opens this state finishes the commit";
    throw;
  }
}

std::string record_json(const VersionRecord& record) {
  return json_inline(OrderedJson{{"record", record.hex()}}) + "\n";
}

std::optional<VersionRecord> parse_record_json(const std::string& text, std::string* why) {
  auto refuse = [&](std::string reason) -> std::optional<VersionRecord> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  // Checked before parsing so the message can give a position, counted from 1.
  if (size_t bad = first_invalid_utf8(text); bad != std::string::npos)
    return refuse("invalid UTF-8 at byte " + std::to_string(bad + 1));
  OrderedJson value;
  try {
    value = OrderedJson::parse(text);
  } catch (const OrderedJson::parse_error& e) {
    return refuse("malformed JSON at byte " + std::to_string(e.byte));
  } catch (const OrderedJson::out_of_range&) {
    return refuse("a number out of range");
  }
  if (!value.is_object()) return refuse("not a JSON object");
  // Extra keys are refused, not ignored; an empty object passes this loop and fails the next
  // check.
  for (const auto& item : value.items())
    if (item.key() != "record")
      return refuse("unknown key " + json_inline(OrderedJson(item.key())));
  if (!value.contains("record")) return refuse("no \"record\"");
  const OrderedJson& digits = value["record"];
  if (!digits.is_string()) return refuse("\"record\" is not a string");
  std::optional<VersionRecord> record = VersionRecord::parse(digits.get<std::string>());
  if (!record) return refuse("\"record\" is not 56 hex digits");
  return record;
}

}  // namespace vpc
