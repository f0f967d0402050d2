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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

[[noreturn]] void die_of(int sig) {
  signal(sig, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(sig);
  _exit(128 + sig);
}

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

void take_away(const std::vector<Output>& outputs) {
  for (const Output& o : outputs) {
    struct stat st {};
    if (::stat(o.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!o.existed) {
      std::remove(o.path.c_str());
    } else if (int fd = ::open(o.path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
               fd >= 0) {
      ::close(fd);
    }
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
  pid_t parent = getpid();
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // vulm-cpu ends with its watcher, whatever ends that.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(kStatusOwnError);
    execve(program_text.c_str(), args.data(), env.data());
    page->exec_error = errno;
    _exit(kStatusOwnError);
  }
  if (child < 0) {
    std::fprintf(stderr, "%s: cannot start vulm-cpu: %s\n", run.program, std::strerror(errno));
    munmap(page, sizeof(WatchPage));
    ::close(page_fd);
    return kStatusOwnError;
  }
  g_child = child;
  if (g_passed_on != 0) kill(child, g_passed_on);  // it came before the child was there
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  g_child = 0;
  ::close(page_fd);

  WatchPage seen = *page;
  munmap(page, sizeof(WatchPage));
  if (seen.done) return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : seen.status;
  if (WIFSIGNALED(wait_status) && !is_fault(WTERMSIG(wait_status))) die_of(WTERMSIG(wait_status));
  if (g_passed_on != 0) die_of(g_passed_on);

  if (seen.exec_error != 0) {
    std::fprintf(stderr, "%s: cannot start %s: %s\n", run.program, program_text.c_str(),
                 std::strerror(seen.exec_error));
    return kStatusOwnError;
  }
  // The emulator failed: nothing of the run stays half-written, the
  // terminal is itself again, and the status says the run did not end.
  take_away(outputs);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    if (isatty(STDOUT_FILENO)) std::fputs("\033[?1049l\033[?25h\033[0m", stdout);
    std::fflush(stdout);
  }
  std::string how =
      WIFSIGNALED(wait_status)
          ? std::string("crashed (") + strsignal(WTERMSIG(wait_status)) + ")"
          : "ended with status " + std::to_string(WEXITSTATUS(wait_status)) + " before the run did";
  std::fprintf(stderr, "%s: the virtual PC's CPU emulator %s %s\n", run.program, how.c_str(),
               guest_place(seen).c_str());
  if (!run.quiet && std::strcmp(run.program, "vulm-pc") == 0)
    std::fprintf(stderr,
                 "vulm-pc: status %d: the CPU emulator failed during the run; its outputs were "
                 "taken away\n",
                 kStatusOwnError);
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
