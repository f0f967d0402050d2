// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/linux/outputs_on_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

namespace host {
namespace {

// Keeps output paths in a fixed static table and, when one of these signals arrives, removes or
// empties them before ending the process by that signal. The table and the saved handlers are
// shared by the whole process, so only one OutputsOnSignal may be alive at a time.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Read by the handler: plain data, each entry whole before it is counted.
struct Entry {
  char path[OutputsOnSignal::kMaxPath];
  bool made;
  bool folder;
};
Entry g_entries[OutputsOnSignal::kMaxFiles + 1];
volatile sig_atomic_t g_count = 0;
struct sigaction g_previous[std::size(kSignals)];

void take_away_and_die(int sig) {
  for (int i = 0; i < g_count; ++i) {
    const Entry& e = g_entries[i];
    if (e.folder) continue;
    if (e.made) {
      unlink(e.path);
    } else if (int fd = open(e.path, O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
               fd >= 0) {
      close(fd);
    }
  }
  // Folders wait for a second pass because rmdir only removes empty ones.
  for (int i = 0; i < g_count; ++i)
    if (g_entries[i].folder) rmdir(g_entries[i].path);
  die_by_signal(sig);
}

void add(const std::string& path, bool made, bool folder) {
  int n = g_count;
  // Files stop at kMaxFiles entries, and the one extra slot is left for a folder. The path must be
  // shorter than kMaxPath to leave room for its terminating zero.
  if (n >= OutputsOnSignal::kMaxFiles + (folder ? 1 : 0) ||
      path.size() >= static_cast<size_t>(OutputsOnSignal::kMaxPath))
    return;
  std::memcpy(g_entries[n].path, path.c_str(), path.size() + 1);
  g_entries[n].made = made;
  g_entries[n].folder = folder;
  g_count = n + 1;
}

}  // namespace

void die_by_signal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  // A signal is blocked while its own handler runs, so without this raise would leave it pending
  // and _exit would end the process instead.
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(sig);
  _exit(128 + sig);
}

OutputsOnSignal::OutputsOnSignal() {
  g_count = 0;
  struct sigaction action {};
  action.sa_handler = &take_away_and_die;
  sigfillset(&action.sa_mask);  // one take-away at a time
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

OutputsOnSignal::~OutputsOnSignal() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_count = 0;
}

void OutputsOnSignal::add_file(const std::string& path, bool made) {
  add(path, made, false);
}

void OutputsOnSignal::add_folder(const std::string& path) {
  add(path, true, true);
}

}  // namespace host
