// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/talmero/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/json_text.h"
#include "common/regular_file.h"

namespace vpc {
namespace {

// Keeps one drive's flash and version record in a folder and replaces the two together. Opening
// takes a lock, finishes or clears what an earlier run left behind, and only then opens the flash
// and parses the record. A save writes new copies under temporary names, renames a commit file
// that lists them into place, and then renames the copies over the old files. The same recover
// step serves both opening and saving. Failures travel as StateError, which save turns into a
// returned message, and errno carries the cause from each failing step to the code that words it.
constexpr const char* kTemporaryMark = ".tmp-";
constexpr size_t kTemporaryDigits = 16;
// How long a refused run waits for the holder to have written its process
// ID into the lock (it does so at once after taking it).
constexpr int kHolderReadTries = 20;
// With the 20 tries above, a refused run waits about 100 ms at the longest before it reports the
// holder as unknown.
constexpr auto kHolderReadPause = std::chrono::milliseconds(5);

std::string cause(int error) {
  return std::strerror(error);
}

// Opens an existing state file for reading, regular files only, never
// blocking and never following a symbolic link; not open when there is none.
RegularFile open_state_file(int dir_fd, const std::filesystem::path& path) {
  // A missing file comes back as a RegularFile that is not open, and callers take that as a normal
  // state: no commit to finish, an erased flash, or no stored record.
  RegularFile file =
      RegularFile::open_in(dir_fd, path.filename().string(), path, FinalLink::kRefuse);
  if (file.is_open() || file.missing()) return file;
  // With no file kind to name, the message gives the system's error instead.
  if (file.kind() == FileKind::kUnknown) throw StateError(path, cause(file.error()));
  throw StateError(path, std::string("is ") + file_kind_name(file.kind()) +
                             "; a drive's state files must be regular files");
}

// The limit bounds how much is read into memory. Both callers pass kMaxRecordFileBytes, 64 * 1024
// = 65536 bytes, far more than a record or commit file needs.
std::string read_small_file(RegularFile& file, size_t limit) {
  std::string text;
  switch (file.read_all(text, limit)) {
    case RegularFile::ReadAll::kDone:
      break;
    case RegularFile::ReadAll::kTooLarge:
      throw StateError(file.path(), "larger than " + std::to_string(limit) +
                                        " bytes; not a file of this drive's state");
    case RegularFile::ReadAll::kFailed:
      throw StateError(file.path(), cause(file.error()));
  }
  return text;
}

// Accepts the exact form that unique_suffix produces: for "drive-1.flash" that is 13 characters,
// the 5 of ".tmp-" and 16 lower-case hex digits, 34 in all. The full final name is part of the
// prefix, so drive 1 does not match files of drive 10. Since only hex digits may follow, a name
// taken from a commit file cannot contain a slash and lead out of the folder.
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
  // Seeded once per process. The suffix only makes a clash unlikely; callers depend on O_EXCL or
  // linkat failing with EEXIST and then try another name.
  static std::mt19937_64 generator{
      std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32) ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  char digits[kTemporaryDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(generator()));
  return digits;
}

// The process ID the holder of a lock wrote into it, or empty.
std::string lock_holder(int fd) {
  for (int tries = 0; tries < kHolderReadTries; ++tries) {
    char text[24] = {};
    ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    std::string digits;
    for (ssize_t i = 0; i < got && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
      digits += text[i];
    // The newline proves the number is complete: "12" seen while "1234\n" is being written is not
    // accepted. At most 23 bytes are read into 24, so the index stays inside the array even when
    // all of them are digits.
    if (!digits.empty() && got > 0 && text[digits.size()] == '\n') return digits;
    std::this_thread::sleep_for(kHolderReadPause);
  }
  return {};
}

// The inode flags (chattr's attributes) of the file open as fd, 0 where the
// file system keeps none.
int inode_flags(int fd) {
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : 0;
}

std::string user_named(uid_t uid) {
  return "uid " + std::to_string(uid) + (uid == 0 ? " (root)" : "");
}

}  // namespace

// The temporary files of a commit: removed again unless the commit happens.
class TalmeroStore::Temporaries {
 public:
  // The descriptor is borrowed from the store and is not closed here.
  explicit Temporaries(int dir_fd) : dir_fd_(dir_fd) {}
  ~Temporaries() {
    if (kept_) return;
    for (const std::string& file : made_) ::unlinkat(dir_fd_, file.c_str(), 0);
  }
  Temporaries(const Temporaries&) = delete;
  Temporaries& operator=(const Temporaries&) = delete;
  void made(std::string file) { made_.push_back(std::move(file)); }
  void keep() { kept_ = true; }

 private:
  int dir_fd_;
  std::vector<std::string> made_;
  bool kept_ = false;
};

// The order matters. The lock comes before recover, which renames and deletes files that another
// run could still be using. Recover comes before open_flash, so that the descriptor refers to the
// flash of a finished commit and not to the one about to be replaced. An empty state_dir skips all
// of it, leaving the descriptors at -1.
TalmeroStore::TalmeroStore(std::string state_dir, int position, uint32_t flash_size,
                           CommitProbe* probe)
    : dir_(std::move(state_dir)), position_(position), flash_size_(flash_size), probe_(probe) {
  if (!persists()) return;
  try {
    open_folder();
    take_lock();
    check_folder_takes_files();
    recover();
    check_files_replaceable("nothing ran");
    open_flash();
    read_record();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the descriptors
    // opened so far are closed here.
    for (int fd : {flash_fd_, lock_fd_, dir_fd_})
      if (fd >= 0) ::close(fd);
    throw;
  }
}

TalmeroStore::~TalmeroStore() {
  // Closing lock_fd_ is what gives up the lock. The lock file itself stays in the folder: if it
  // were unlinked, a later run could lock a new file of that name while another still held the old
  // one.
  for (int fd : {flash_fd_, lock_fd_, dir_fd_})
    if (fd >= 0) ::close(fd);
}

std::string TalmeroStore::name(const char* kind) const {
  return "drive-" + std::to_string(position_) + "." + kind;
}

// Matches any drive number, not just this store's, and does not check what follows the temporary
// mark, so it is looser than is_temporary_of. "drive-12.json" and "drive-12.json.tmp-x" match;
// "drive-.json" and "drive-12.jsonx" do not.
bool TalmeroStore::is_state_file_name(const std::string& file) {
  const std::string_view prefix = "drive-";
  if (file.compare(0, prefix.size(), prefix) != 0) return false;
  size_t at = prefix.size();
  if (at >= file.size() || !std::isdigit(static_cast<unsigned char>(file[at]))) return false;
  while (at < file.size() && std::isdigit(static_cast<unsigned char>(file[at]))) ++at;
  std::string kind = file.substr(at);
  for (const char* own : {".flash", ".json", ".lock", ".commit"})
    if (kind == own || kind.rfind(std::string(own) + kTemporaryMark, 0) == 0) return true;
  return false;
}

// Callers test this before the system call in the same condition. An injected error thus skips the
// call and reaches the same error handling, which reads errno as if the call had failed. When the
// step may run, errno is reset to 0.
int TalmeroStore::step(const char* name) const {
  int error = probe_ != nullptr ? probe_->before_step(name) : 0;
  errno = error;
  return error;
}

void TalmeroStore::open_folder() {
  dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0 && errno == ENOENT) {
    // The folder is made on first use.
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    // The result in ec is not looked at: if the folder could not be made, this second open fails
    // too and its errno goes into the message.
    dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir_fd_ < 0) throw StateError(dir_, "cannot open the state folder (" + cause(errno) + ")");
}

void TalmeroStore::take_lock() {
  std::filesystem::path path = dir_ / name("lock");
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps the open from hanging
  // on a FIFO, which the fstat below then refuses. O_CLOEXEC keeps a program started by this
  // process from inheriting the descriptor and holding the lock on after the store is gone.
  int fd = ::openat(dir_fd_, name("lock").c_str(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    int error = errno;
    if (error == ELOOP)
      throw StateError(path, "is a symbolic link; the lock must be a regular file");
    throw StateError(path, "cannot open the lock (" + cause(error) + ")");
  }
  // Owns the descriptor through the throws below; release hands it to the store once the lock is
  // taken.
  FileDescriptor held(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw StateError(path, "is not a regular file; the lock must be one");
  int taken;
  do {
    taken = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  if (taken != 0 && errno == EWOULDBLOCK) {
    std::string holder = lock_holder(fd);
    throw StateError(path, "another run (" +
                               (holder.empty() ? "process unknown" : "PID " + holder) +
                               ") is using this drive's state; nothing ran");
  }
  if (taken != 0) throw StateError(path, "cannot take the lock (" + cause(errno) + ")");
  // Who holds it, for a run refused meanwhile; the lock holds without it.
  std::string pid = std::to_string(::getpid()) + "\n";
  // The old content goes first, so that a shorter process ID is not followed by leftover digits. A
  // reader that finds the file empty at this moment tries again in lock_holder.
  if (::ftruncate(fd, 0) == 0) {
    ssize_t ignored = ::pwrite(fd, pid.data(), pid.size(), 0);
    (void)ignored;
  }
  lock_fd_ = held.release();
}

void TalmeroStore::check_folder_takes_files() {
  // Found now, not after a whole flash: a commit makes new files here.
  for (int tries = 0;; ++tries) {
    // The trial file has the name of a flash temporary, so if a crash leaves it behind,
    // remove_stray_temporaries clears it at the next opening.
    std::string file = name("flash") + kTemporaryMark + unique_suffix();
    int fd =
        ::openat(dir_fd_, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlinkat(dir_fd_, file.c_str(), 0);
      return;
    }
    // Only a name clash is worth another try; any other error ends the loop at once, as does an
    // 18th clash in a row.
    if (errno != EEXIST || tries > 16)
      throw StateError(dir_,
                       "this user cannot create files in the state folder (" + cause(errno) + ")");
  }
}

// Runs at opening and again at the start of each commit. With a commit file present, it repeats
// the two renames and removes the commit file; without one, the temporaries belong to no commit
// and are just deleted. It may run only while no new temporaries are being prepared, because its
// last step would delete them.
void TalmeroStore::recover() {
  std::filesystem::path commit_path = dir_ / name("commit");
  RegularFile commit_file = open_state_file(dir_fd_, commit_path);
  if (commit_file.is_open()) {
    std::string text = read_small_file(commit_file, kMaxRecordFileBytes);
    std::optional<OrderedJson> names = parse_json_exactly(text, nullptr);
    // Gives an empty string for a missing key, a value that is not a string, or a name that is not
    // a temporary of the expected file. Nothing is renamed unless both names pass and the object
    // has no third key.
    auto named = [&](const char* key, const std::string& final_name) -> std::string {
      if (!names || !names->is_object() || !names->contains(key) || !(*names)[key].is_string())
        return {};
      std::string file = (*names)[key].get<std::string>();
      return is_temporary_of(file, final_name) ? file : std::string();
    };
    std::string flash = named("flash", name("flash"));
    std::string record = named("record", name("json"));
    if (flash.empty() || record.empty() || names->size() != 2)
      throw StateError(commit_path, "not a commit file of this drive; the state cannot be trusted");
    for (const auto& [from, to] :
         {std::pair{flash, name("flash")}, std::pair{record, name("json")}})
      if (step("rename") != 0 ||
          (::renameat(dir_fd_, from.c_str(), dir_fd_, to.c_str()) != 0 && errno != ENOENT)) {
        // Saved first, because the system calls in cannot_replace overwrite errno.
        int error = errno;
        std::string why = cannot_replace(to);
        throw StateError(dir_ / to, "cannot finish the interrupted commit (" + cause(error) + ")" +
                                        (why.empty() ? std::string()
                                                     : ": it " + why + "; " + replace_advice(to)));
      }
    // The renames must reach the disk before the commit file goes. Otherwise a crash could lose a
    // rename along with the only note that it was still owed.
    if (::fsync(dir_fd_) != 0)
      throw StateError(dir_, "cannot sync the folder (" + cause(errno) + ")");
    if (::unlinkat(dir_fd_, name("commit").c_str(), 0) != 0 && errno != ENOENT)
      throw StateError(commit_path, "cannot remove it (" + cause(errno) + ")");
    ::fsync(dir_fd_);
  }
  remove_stray_temporaries();
}

// Failures here are ignored, since a leftover temporary does no harm and the next recover tries
// again. It must not run while a commit file names temporaries that have yet to be renamed.
void TalmeroStore::remove_stray_temporaries() {
  // Only files of our own names: a temporary of a commit that never happened.
  int fd = ::dup(dir_fd_);
  if (fd < 0) return;
  // closedir closes the descriptor it was given, hence the duplicate. The duplicate shares its
  // read position with dir_fd_, so the listing is rewound before use; otherwise a second scan
  // could start at the end and find nothing.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  ::rewinddir(listing);
  // Names are collected first and unlinked after the listing is closed, so that the folder does
  // not change while it is being read.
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
    if (::fstatat(dir_fd_, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dir_fd_, file.c_str(), 0);
  }
}

void TalmeroStore::open_flash() {
  RegularFile flash = open_state_file(dir_fd_, flash_path());
  // flash_fd_ stays -1, which read answers with erased bytes.
  if (!flash.is_open()) return;
  // A flash of another size is another drive's, or a file cut short.
  if (flash.size() != flash_size_)
    throw StateError(flash_path(), "holds " + std::to_string(flash.size()) +
                                       " bytes, but this drive's flash has " +
                                       std::to_string(flash_size_) + " (flash_size)");
  // The descriptor follows the file opened here, not its name. After a commit renames a new flash
  // into place, read still returns the bytes from the start of the run, so pages written since
  // must still be held by the FlashPages given to the next save.
  flash_fd_ = flash.take_fd().release();
}

void TalmeroStore::read_record() {
  RegularFile record = open_state_file(dir_fd_, record_path());
  if (!record.is_open()) return;
  std::string text = read_small_file(record, kMaxRecordFileBytes);
  std::string why;
  stored_record_ = parse_record_json(text, &why);
  if (!stored_record_) throw StateError(record_path(), "not a valid record file: " + why);
}

bool TalmeroStore::read(uint32_t offset, uint8_t* out, size_t n) const {
  // Filling the buffer first covers every byte that the file does not supply. With a flash of 4096
  // bytes, a read of 16 at offset 4090 takes 6 bytes from the file and leaves the last 10 erased.
  std::memset(out, FlashPages::kErased, n);
  if (flash_fd_ < 0 || offset >= flash_size_) return true;
  size_t wanted = std::min<size_t>(n, flash_size_ - offset);
  size_t done = 0;
  while (done < wanted) {
    ssize_t got = ::pread(flash_fd_, out + done, wanted - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The first failure is kept for the store's lifetime, and save refuses from then on: the
      // drive may have worked with erased bytes in place of its real ones.
      if (read_error_.empty())
        read_error_ = flash_path().string() + ": cannot read it (" + cause(errno) + ")";
      // Bytes from earlier rounds of the loop are wiped too, so a failed read does not return a
      // mix of real and erased data.
      std::memset(out, FlashPages::kErased, n);
      return false;
    }
    if (got == 0) break;  // cut short since it was opened: erased beyond
    done += static_cast<size_t>(got);
  }
  return true;
}

// An empty result means success, and also that there is no folder to save to. Only StateError
// becomes a message; other exceptions, such as a failed allocation, pass through.
std::string TalmeroStore::save(const FlashPages& flash, const VersionRecord& record) {
  if (!persists()) return {};
  if (!read_error_.empty()) return read_error_ + "; the drive's state stays as it was";
  try {
    commit(flash, record);
    return {};
  } catch (const StateError& e) {
    return e.what();
  }
}

// Up to put_commit_in_place a failure throws and the destructor of made deletes the new files,
// with the old ones untouched. From there on the commit file refers to the temporaries by name, so
// keep() stops that cleanup and finish_commit takes over both completion and undoing.
void TalmeroStore::commit(const FlashPages& flash, const VersionRecord& record) {
  recover();  // a commit of this run cut short after its rename is finished first
  // Found again before the commit: the folder or its files may have changed
  // since the start.
  check_files_replaceable("the drive's state stays as it was");
  Temporaries made(dir_fd_);
  std::string flash_file =
      write_temporary(name("flash"), made, [&](int fd) { write_flash(fd, flash); });
  std::string record_text = record_json(record);
  std::string record_file = write_temporary(name("json"), made, [&](int fd) {
    put(fd, record_path(), record_text.data(), record_text.size());
  });
  std::string names =
      json_inline(OrderedJson{{"flash", flash_file}, {"record", record_file}}) + "\n";
  std::string commit_file = write_temporary(name("commit"), made, [&](int fd) {
    put(fd, dir_ / name("commit"), names.data(), names.size());
  });
  // The old flash keeps a name of ours until the commit is whole, so that a
  // commit that cannot finish is undone.
  std::string old_flash = keep_old_flash(made);
  // The temporaries' names are on disk before a commit can name them.
  sync_folder("sync temporaries");
  put_commit_in_place(commit_file);
  made.keep();
  finish_commit(flash_file, record_file, old_flash);
}

// Makes a hard link, so no flash data is copied, and the old content stays reachable after a
// rename replaces drive-N.flash. The link has a temporary's name, so a crash leaves nothing that
// the next opening does not clear. An empty result tells undo_commit that there was no flash and
// the new one is to be deleted.
std::string TalmeroStore::keep_old_flash(Temporaries& made) {
  struct stat st;
  if (::fstatat(dir_fd_, name("flash").c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  for (int tries = 0;; ++tries) {
    std::string file = name("flash") + kTemporaryMark + unique_suffix();
    if (step("keep") == 0 &&
        ::linkat(dir_fd_, name("flash").c_str(), dir_fd_, file.c_str(), 0) == 0) {
      made.made(file);
      return file;
    }
    if (errno != EEXIST || tries > 16)
      throw StateError(flash_path(), "cannot keep it until the commit is whole (" + cause(errno) +
                                         "); the drive's state stays as it was");
  }
}

// The text starts with a verb because callers put "it " before it. A file that is not there gives
// an empty string, as there is nothing to replace.
std::string TalmeroStore::cannot_replace(const std::string& file) const {
  struct stat folder, st;
  if (::fstat(dir_fd_, &folder) != 0 ||
      ::fstatat(dir_fd_, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return {};
  const uid_t me = ::geteuid();
  // In a sticky folder a rename may replace an entry only for the file's owner, the folder's owner
  // or root. Write permission on the folder is not enough, so check_folder_takes_files can succeed
  // and the commit still fail.
  if ((folder.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && folder.st_uid != me)
    return "belongs to " + user_named(st.st_uid) +
           ", and the state folder's sticky bit lets only that user, the folder's owner (" +
           user_named(folder.st_uid) + ") or root replace it";
  if ((inode_flags(dir_fd_) & FS_APPEND_FL) != 0)
    return "lies in a state folder that is append-only (chattr +a): no file in it can be "
           "replaced";
  int fd =
      ::openat(dir_fd_, file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  // Without read permission the attributes cannot be looked up, so no reason is given here; the
  // rename itself still reports its own error.
  if (fd < 0) return {};
  int flags = inode_flags(fd);
  ::close(fd);
  if ((flags & FS_IMMUTABLE_FL) != 0) return "is immutable (chattr +i): no one can replace it";
  if ((flags & FS_APPEND_FL) != 0) return "is append-only (chattr +a): no one can replace it";
  return {};
}

// Ownership is looked at before attributes: a file of another user gets the advice to change user,
// and one's own file can only be held by an attribute.
std::string TalmeroStore::replace_advice(const std::string& file) const {
  struct stat st;
  if (::fstatat(dir_fd_, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != ::geteuid())
    return (st.st_uid == 0 ? std::string("run as root") : "run as its owner or root") +
           " on this state, or keep this user's state in a folder of its own";
  return "take the attribute off (chattr -i / -a), or keep the state in another folder";
}

void TalmeroStore::check_files_replaceable(const char* then) const {
  // A commit replaces these: a flash sent whole whose commit could never
  // be made is refused before anything is sent.
  for (const std::string& file : {name("flash"), name("json")})
    if (std::string why = cannot_replace(file); !why.empty())
      throw StateError(dir_ / file, "this user cannot replace it: it " + why + "; " +
                                        replace_advice(file) + "; " + then);
}

std::string TalmeroStore::write_temporary(const std::string& final_name, Temporaries& made,
                                          const std::function<void(int fd)>& fill) {
  std::filesystem::path final_path = dir_ / final_name;
  std::string file;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    file = final_name + kTemporaryMark + unique_suffix();
    fd = step("open") != 0 ? -1
                           : ::openat(dir_fd_, file.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || tries > 16))
      throw StateError(final_path, "cannot create its new copy (" + cause(errno) + ")");
  }
  // Registered before it is filled, so that a failed write, sync or close still gets the file
  // deleted.
  made.made(file);
  FileDescriptor out(fd);
  fill(fd);
  // The contents must be on disk before a commit can name the file; otherwise a crash could leave
  // a valid commit pointing at an empty or partial copy.
  if (step("sync") != 0 || ::fsync(fd) != 0)
    throw StateError(final_path, "cannot sync it (" + cause(errno) + ")");
  // The descriptor is released before close, so it is not closed a second time if close reports an
  // error. If the probe fails the step, release is not reached and out still closes it.
  if (step("close") != 0 || ::close(out.release()) != 0)
    throw StateError(final_path, "cannot close it (" + cause(errno) + ")");
  return file;
}

// A write may take only part of the data: if 1000 of 4096 bytes go out, the next round sends the
// remaining 3096. The probe is asked before each round, not once per file.
void TalmeroStore::put(int fd, const std::filesystem::path& file, const void* data, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t wrote = step("write") != 0 ? -1 : ::write(fd, bytes, n);
    if (wrote < 0 && errno == EINTR) continue;
    // A write that returns 0 makes no progress and sets no errno, so it is reported as a full disk
    // instead of looping forever.
    if (wrote <= 0)
      throw StateError(file, "cannot write it (" + cause(wrote < 0 ? errno : ENOSPC) + ")");
    bytes += wrote;
    n -= static_cast<size_t>(wrote);
  }
}

void TalmeroStore::write_flash(int fd, const FlashPages& flash) {
  // The pages the drive wrote, and the stored flash wherever it wrote none.
  std::vector<uint8_t> stored(FlashPages::kPageBytes);
  for (size_t index = 0; index < flash.page_count(); ++index) {
    uint32_t at = static_cast<uint32_t>(index * FlashPages::kPageBytes);
    // The last page is cut to what is left of the flash, so the new file gets exactly flash.size()
    // bytes, the size open_flash will check.
    size_t n = std::min<size_t>(FlashPages::kPageBytes, flash.size() - at);
    const uint8_t* page = flash.made_page(index);
    if (page == nullptr) {
      // read_error_ already names the file and the cause, so it is passed on as the whole message.
      if (!read(at, stored.data(), n)) throw StateError(read_error_);
      page = stored.data();
    }
    put(fd, flash_path(), page, n);
  }
}

void TalmeroStore::sync_folder(const char* step_name) {
  if (step(step_name) != 0 || ::fsync(dir_fd_) != 0)
    throw StateError(dir_ / name("commit"), "cannot sync the state folder (" + cause(errno) + ")");
}

void TalmeroStore::put_commit_in_place(const std::string& commit_file) {
  // This rename is the commit.
  if (step("commit") != 0 ||
      ::renameat(dir_fd_, commit_file.c_str(), dir_fd_, name("commit").c_str()) != 0)
    throw StateError(dir_ / name("commit"), "cannot put it in place (" + cause(errno) + ")");
}

void TalmeroStore::finish_commit(const std::string& flash_file, const std::string& record_file,
                                 const std::string& old_flash) {
  // Until both files are in place a failure undoes the commit: a run that
  // says its commit failed leaves the state it found.
  bool flash_moved = false;
  try {
    // Puts the commit file's name on disk before either state file changes. Without this sync a
    // crash could leave the new flash in place with no commit file to bring the record along.
    sync_folder("sync folder");
    if (step("finish") != 0)
      throw StateError(dir_ / name("commit"), "cannot finish it (" + cause(errno) + ")");
    for (const auto& [from, to] :
         {std::pair{flash_file, name("flash")}, std::pair{record_file, name("json")}}) {
      if (step("rename") != 0 || ::renameat(dir_fd_, from.c_str(), dir_fd_, to.c_str()) != 0)
        throw StateError(dir_ / to, "cannot put the new one in place (" + cause(errno) + ")");
      // Set only after a rename succeeds. The record comes last, so any failure caught below
      // leaves the old record in place, and the flash is the only file to put back.
      flash_moved = true;
    }
  } catch (const StateError& e) {
    throw StateError(std::string(e.what()) + undo_commit(flash_moved, old_flash));
  }
  // Both are in place: the commit is whole. What is left tidies up, and the
  // next run that opens the state does what fails of it.
  ::fsync(dir_fd_);
  ::unlinkat(dir_fd_, name("commit").c_str(), 0);
  if (!old_flash.empty()) ::unlinkat(dir_fd_, old_flash.c_str(), 0);
  ::fsync(dir_fd_);
}

std::string TalmeroStore::undo_commit(bool flash_moved, const std::string& old_flash) {
  // The old flash back first, then the commit taken away: a crash in between
  // finds the commit and its record again, never the new flash alone.
  bool back = true;
  if (flash_moved) {
    // Renaming the kept link over the new flash swaps them in one step, so drive-N.flash does not
    // go missing in between.
    back = old_flash.empty()
               ? ::unlinkat(dir_fd_, name("flash").c_str(), 0) == 0
               : ::renameat(dir_fd_, old_flash.c_str(), dir_fd_, name("flash").c_str()) == 0;
  }
  int error = errno;
  // The commit file is removed only if the flash is back. If that failed, the file stays and lets
  // recover carry the commit through instead.
  if (back && ::unlinkat(dir_fd_, name("commit").c_str(), 0) != 0 && errno != ENOENT) {
    back = false;
    error = errno;
  }
  ::fsync(dir_fd_);
  if (!back)
    return "; undoing the commit failed too (" + cause(error) +
           "): the next run that opens this state finishes it";
  // Clears the new copies and the link to the old flash if it is still there. This has to wait
  // until the commit file is gone, since it deletes the files that it names.
  remove_stray_temporaries();
  return "; the commit was undone: the drive's state stays as it was";
}

std::string record_json(const VersionRecord& record) {
  return json_inline(OrderedJson{{"record", record.hex()}}) + "\n";
}

// Checks run from the outside in, and the first failure sets the reason: encoding, JSON syntax,
// object, unknown keys, then the record itself. A text with an extra key and no record is
// therefore reported for the extra key.
std::optional<VersionRecord> parse_record_json(const std::string& text, std::string* why) {
  auto refuse = [&](std::string reason) -> std::optional<VersionRecord> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  if (size_t bad = first_invalid_utf8(text); bad != std::string::npos)
    return refuse("invalid UTF-8 at byte " + std::to_string(bad + 1));
  std::string malformed;
  std::optional<OrderedJson> value = parse_json_exactly(text, &malformed);
  if (!value) return refuse(malformed);
  if (!value->is_object()) return refuse("not a JSON object");
  for (const auto& item : value->items())
    if (item.key() != "record")
      return refuse("unknown key " + json_inline(OrderedJson(item.key())));
  if (!value->contains("record")) return refuse("no \"record\"");
  const OrderedJson& digits = (*value)["record"];
  if (!digits.is_string()) return refuse("\"record\" is not a string");
  // The length and each character are checked by VersionRecord::parse, which takes either case,
  // although record_json writes upper case.
  std::optional<VersionRecord> record = VersionRecord::parse(digits.get<std::string>());
  if (!record) return refuse("\"record\" is not 56 hex digits");
  return record;
}

}  // namespace vpc
