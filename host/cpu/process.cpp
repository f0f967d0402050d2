// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/cpu/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "host/linux/output_clash.h"
#include "host/linux/outputs_on_signal.h"
#include "host/view/exit_statuses.h"

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr char kPageVariable[] = "VULM_CPU_PAGE";
constexpr uint32_t kPageMagic = 0x55504356;  // "VCPU"
constexpr uint32_t kNoBlock = 0xFFFFFFFF;    // no block started yet

struct WatchPage {
  uint32_t magic;
  volatile uint32_t last_block;  // linear address of the last block the guest's CPU started
  volatile int32_t done;         // the run ended by itself
  volatile int32_t status;
  volatile int32_t exec_error;  // errno of a vulm-cpu that could not be started
};

WatchPage* g_page = nullptr;  // in vulm-cpu: the watcher's page

// vulm-cpu beside this program (a build tree), else where it is installed.
fs::path cpu_program_path() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  for (const fs::path& place : {self.parent_path() / "vulm-cpu",
                                (self.parent_path() / VULM_CPU_FROM_BINDIR).lexically_normal()})
    if (fs::is_regular_file(place, error)) return place;
  return {};
}

// ---- the watcher's signals ----

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_passed_on = 0;  // a signal passed on to vulm-cpu to end it

constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal's own signals (Ctrl-C, Ctrl-\, a hang-up) reach vulm-cpu by
// themselves, as it runs in the same process group; one sent to this
// process alone (kill, timeout) is passed on.
void on_signal(int sig, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code == SI_KERNEL) return;
  if (g_child > 0) kill(static_cast<pid_t>(g_child), sig);
  g_passed_on = sig;
}

class PassSignalsOn {
 public:
  PassSignalsOn() {
    struct sigaction action {};
    action.sa_sigaction = &on_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kPassedOn); ++i)
      sigaction(kPassedOn[i], &action, &previous_[i]);
  }
  ~PassSignalsOn() {
    for (size_t i = 0; i < std::size(kPassedOn); ++i)
      sigaction(kPassedOn[i], &previous_[i], nullptr);
  }
  PassSignalsOn(const PassSignalsOn&) = delete;
  PassSignalsOn& operator=(const PassSignalsOn&) = delete;

 private:
  struct sigaction previous_[std::size(kPassedOn)];
};

// A signal by which a program dies of its own fault.
bool is_fault(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGABRT ||
         sig == SIGTRAP || sig == SIGSYS || sig == SIGKILL;
}

// ---- outputs a crashed run had begun ----

struct Output {
  std::string path;
  bool existed;
};

void empty_file(const std::string& path) {
  if (int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
      fd >= 0)
    ::close(fd);
}

void take_away(const std::vector<Output>& outputs) {
  for (const Output& o : outputs) {
    struct stat st {};
    if (::stat(o.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!o.existed)
      std::remove(o.path.c_str());
    else
      empty_file(o.path);
  }
}

// The snapshots' folder as the run found it: which snapshots were there,
// as they were, so that those the run made or wrote again are known.
struct SnapshotsBefore {
  std::string dir;
  bool existed = false;
  struct Kept {
    ino_t inode;
    timespec changed;
  };
  std::vector<std::pair<std::string, Kept>> files;
};

SnapshotsBefore snapshots_before(const std::string& dir) {
  SnapshotsBefore before{dir};
  if (dir.empty()) return before;
  std::error_code error;
  before.existed = fs::is_directory(dir, error);
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    struct stat st {};
    if (is_snapshot_name(name) && ::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      before.files.push_back({name, {st.st_ino, st.st_ctim}});
  }
  return before;
}

// The snapshots the run made go, those it wrote again are emptied, the
// others stay; a folder the run made goes once it is empty.
void take_away(const SnapshotsBefore& before) {
  if (before.dir.empty()) return;
  std::error_code error;
  for (fs::directory_iterator it(before.dir, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    struct stat st {};
    if (!is_snapshot_name(name) || ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    const SnapshotsBefore::Kept* kept = nullptr;
    for (const auto& [file, k] : before.files)
      if (file == name) kept = &k;
    if (kept == nullptr || kept->inode != st.st_ino)
      ::unlink(it->path().c_str());
    else if (kept->changed.tv_sec != st.st_ctim.tv_sec ||
             kept->changed.tv_nsec != st.st_ctim.tv_nsec)
      empty_file(it->path().string());
  }
  if (!before.existed) ::rmdir(before.dir.c_str());
}

// How the watcher ended a run that vulm-cpu did not end.
enum class Cut { kNone, kStopped, kNoAnswer, kSignal };

struct Watched {
  int wait_status = 0;
  Cut cut = Cut::kNone;
};

std::chrono::milliseconds bounded_ms(uint64_t ms) {
  constexpr uint64_t kMostMs = uint64_t{100} * 365 * 24 * 3600 * 1000;  // later than any run
  return std::chrono::milliseconds(static_cast<int64_t>(std::min(ms, kMostMs)));
}

// Waits for vulm-cpu to end, watching it on the real clock: stopped too
// long, still running well past the run's limit, or not ending once a
// signal to end the run came, it is killed. SIGCHLD is blocked: each change
// of the child wakes the wait at once, and it looks up at least every
// kLook otherwise.
Watched watch(pid_t child, const CpuRun& run) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kLook = std::chrono::milliseconds(100);
  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> stopped_since, signal_at;
  sigset_t child_changes;
  sigemptyset(&child_changes);
  sigaddset(&child_changes, SIGCHLD);
  Watched w;
  for (;;) {
    int status = 0;
    pid_t changed = waitpid(child, &status, WNOHANG | WUNTRACED | WCONTINUED);
    if (changed == child) {
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        w.wait_status = status;
        return w;
      }
      if (WIFSTOPPED(status)) stopped_since = Clock::now();
      if (WIFCONTINUED(status)) stopped_since.reset();
      continue;
    }
    if (changed < 0 && errno != EINTR) return w;  // not ours to wait for any more
    Clock::time_point now = Clock::now();
    if (g_passed_on != 0 && !signal_at) {
      kill(child, SIGCONT);  // a stopped vulm-cpu takes the signal too
      signal_at = now;
    }
    Cut cut = Cut::kNone;
    if (signal_at && now - *signal_at >= std::chrono::milliseconds(kWatchSignalMs))
      cut = Cut::kSignal;
    else if (stopped_since && now - *stopped_since >= std::chrono::milliseconds(kWatchStoppedMs))
      cut = Cut::kStopped;
    else if (run.real_limit_ms != UINT64_MAX &&
             now - start >=
                 bounded_ms(run.real_limit_ms) + std::chrono::milliseconds(kWatchBeyondLimitMs))
      cut = Cut::kNoAnswer;
    if (cut != Cut::kNone && w.cut == Cut::kNone) {
      w.cut = cut;
      kill(child, SIGKILL);
    }
    timespec look{0, std::chrono::duration_cast<std::chrono::nanoseconds>(kLook).count()};
    sigtimedwait(&child_changes, nullptr, &look);
  }
}

std::string guest_place(const WatchPage& page) {
  uint32_t linear = page.last_block;
  if (linear == kNoBlock) return "before the guest's first instruction";
  char text[64];
  // The program and the BIOS routines lie in 64 KiB-aligned segments.
  std::snprintf(text, sizeof text, "with the guest at %04X:%04X", (linear >> 4) & 0xF000,
                linear & 0xFFFF);
  return text;
}

}  // namespace

int run_in_cpu_program(const CpuRun& run) {
  fs::path program = cpu_program_path();
  if (program.empty()) {
    std::fprintf(stderr,
                 "%s: cannot run a DOS binary: the virtual PC's CPU (vulm-cpu) is not installed "
                 "with this program (the static programs leave it out)\n",
                 run.program);
    return kStatusOwnError;
  }
  int page_fd = memfd_create("vulm-cpu-watch", 0);  // inherited by vulm-cpu
  if (page_fd < 0 || ftruncate(page_fd, sizeof(WatchPage)) != 0) {
    std::fprintf(stderr, "%s: cannot make the page to watch vulm-cpu: %s\n", run.program,
                 std::strerror(errno));
    if (page_fd >= 0) ::close(page_fd);
    return kStatusOwnError;
  }
  auto* page = static_cast<WatchPage*>(
      mmap(nullptr, sizeof(WatchPage), PROT_READ | PROT_WRITE, MAP_SHARED, page_fd, 0));
  if (page == MAP_FAILED) {
    std::fprintf(stderr, "%s: cannot map the page to watch vulm-cpu: %s\n", run.program,
                 std::strerror(errno));
    ::close(page_fd);
    return kStatusOwnError;
  }
  page->magic = kPageMagic;
  page->last_block = kNoBlock;

  std::vector<Output> outputs;
  for (const std::string& path : run.outputs) {
    if (path.empty()) continue;
    struct stat st {};
    outputs.push_back({path, ::stat(path.c_str(), &st) == 0});
  }
  const SnapshotsBefore snapshots = snapshots_before(run.snapshots_dir);
  termios modes{};
  bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &modes) == 0;

  // Everything the child needs is made before the fork.
  std::string program_text = program.string();
  std::string variable = std::string(kPageVariable) + "=" + std::to_string(page_fd);
  std::vector<char*> args{const_cast<char*>("vulm-cpu"), const_cast<char*>(run.program)};
  for (int i = 1; i < run.argc; ++i) args.push_back(run.argv[i]);
  args.push_back(nullptr);
  std::vector<char*> env{variable.data()};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, kPageVariable, sizeof kPageVariable - 1) != 0) env.push_back(*e);
  env.push_back(nullptr);

  PassSignalsOn signals;
  sigset_t child_changes, mask_before;
  sigemptyset(&child_changes);
  sigaddset(&child_changes, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child_changes, &mask_before);
  pid_t parent = getpid();
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // vulm-cpu ends with its watcher, whatever ends that.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(kStatusOwnError);
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    execve(program_text.c_str(), args.data(), env.data());
    page->exec_error = errno;
    _exit(kStatusOwnError);
  }
  if (child < 0) {
    std::fprintf(stderr, "%s: cannot start vulm-cpu: %s\n", run.program, std::strerror(errno));
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    munmap(page, sizeof(WatchPage));
    ::close(page_fd);
    return kStatusOwnError;
  }
  g_child = child;
  if (g_passed_on != 0) kill(child, g_passed_on);  // it came before the child was there
  const Watched watched = watch(child, run);
  const int wait_status = watched.wait_status;
  g_child = 0;
  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  ::close(page_fd);

  WatchPage seen = *page;
  munmap(page, sizeof(WatchPage));
  if (seen.done && watched.cut == Cut::kNone)
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : seen.status;
  // Whatever else ended it, nothing of the run stays half-written.
  take_away(outputs);
  take_away(snapshots);
  if (watched.cut == Cut::kNone && WIFSIGNALED(wait_status) && !is_fault(WTERMSIG(wait_status)))
    die_by_signal(WTERMSIG(wait_status));
  if (g_passed_on != 0) die_by_signal(g_passed_on);

  if (seen.exec_error != 0) {
    std::fprintf(stderr, "%s: cannot start %s: %s\n", run.program, program_text.c_str(),
                 std::strerror(seen.exec_error));
    return kStatusOwnError;
  }
  // The emulator failed: the terminal is itself again, and the status says
  // the run did not end.
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    if (isatty(STDOUT_FILENO)) std::fputs("\033[?1049l\033[?25h\033[0m", stdout);
    std::fflush(stdout);
  }
  std::string how =
      watched.cut == Cut::kStopped
          ? "was stopped (a signal such as SIGSTOP) and did not go on for " +
                std::to_string(kWatchStoppedMs / 1000) + " s"
      : watched.cut == Cut::kNoAnswer
          ? "still ran " + std::to_string(kWatchBeyondLimitMs / 1000) +
                " s past the run's real-clock limit of " + std::to_string(run.real_limit_ms) + " ms"
      : WIFSIGNALED(wait_status)
          ? std::string("crashed (") + strsignal(WTERMSIG(wait_status)) + ")"
          : "ended with status " + std::to_string(WEXITSTATUS(wait_status)) + " before the run did";
  std::fprintf(stderr, "%s: the virtual PC's CPU emulator %s %s\n", run.program, how.c_str(),
               guest_place(seen).c_str());
  if (!run.quiet && std::strcmp(run.program, "vulm-pc") == 0)
    std::fprintf(stderr,
                 "vulm-pc: status %d: the CPU emulator %s during the run; its outputs were "
                 "taken away\n",
                 kStatusOwnError, watched.cut == Cut::kNone ? "failed" : "stopped answering");
  return kStatusOwnError;
}

// ---- in vulm-cpu ----

void attach_to_watcher() {
  const char* text = std::getenv(kPageVariable);
  if (text == nullptr) return;
  char* end = nullptr;
  long fd = std::strtol(text, &end, 10);
  unsetenv(kPageVariable);  // not for programs this one might start
  if (end == text || *end != '\0' || fd < 0 || fd > 1 << 20) return;
  void* mapped =
      mmap(nullptr, sizeof(WatchPage), PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(fd), 0);
  ::close(static_cast<int>(fd));
  if (mapped == MAP_FAILED) return;
  auto* page = static_cast<WatchPage*>(mapped);
  if (page->magic != kPageMagic) {
    munmap(mapped, sizeof(WatchPage));
    return;
  }
  g_page = page;
}

volatile uint32_t* watched_block_slot() {
  if (g_page == nullptr) return nullptr;
  return &g_page->last_block;
}

void tell_watcher_done(int status) {
  if (g_page == nullptr) return;
  g_page->status = status;
  g_page->done = 1;
}

}  // namespace host
