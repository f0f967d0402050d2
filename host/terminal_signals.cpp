/*
 * Handlers and ordinary code share a few file-level variables here. The constructor clears them
 * and saves the terminal's modes before it installs the handlers, and the destructor puts the
 * previous handlers back. A first Ctrl-C only sets a count that the run polls through
 * interrupted(); a second one, or a signal from the fatal list, goes through
 * restore_terminal_now() before the process ends.
 */
#include "host/terminal_signals.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace host {
namespace {

constexpr int kRestoreSize = 256;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE, SIGILL,
                                 SIGABRT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// Read by the handlers: only plain data, written before they can run.
char restore_sequence[kRestoreSize];
volatile sig_atomic_t restore_length = 0;
volatile sig_atomic_t interrupt_count = 0;
termios saved_modes;
volatile sig_atomic_t modes_saved = 0;

struct sigaction previous_int;
struct sigaction previous_fatal[kFatalCount];

// Runs inside signal handlers, so it keeps to write() and tcsetattr(), which POSIX allows there.
// Each half is skipped when nothing was set up for it.
void restore_terminal_now() {
  if (restore_length > 0) {
    ssize_t ignored = write(STDOUT_FILENO, restore_sequence, static_cast<size_t>(restore_length));
    (void)ignored;
  }
  if (modes_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
}

[[noreturn]] void restore_and_die(int sig) {
  restore_terminal_now();
  signal(sig, SIG_DFL);
  raise(sig);
  _exit(128 + sig);
}

void on_interrupt(int) {
  if (interrupt_count > 0) restore_and_die(SIGINT);  // asked twice: at once
  interrupt_count = 1;
}

void on_fatal(int sig) {
  restore_and_die(sig);
}

}  // namespace

TerminalSignals::TerminalSignals() {
  interrupt_count = 0;
  restore_length = 0;
  // Stays 0 when standard input is a pipe or a file, so saved_modes is never applied unfilled.
  modes_saved = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_modes) == 0;

  struct sigaction on_int {};
  on_int.sa_handler = &on_interrupt;
  sigemptyset(&on_int.sa_mask);
  on_int.sa_flags = 0;  // no restart: a blocked read returns to look at the flag
  sigaction(SIGINT, &on_int, &previous_int);

  struct sigaction fatal {};
  fatal.sa_handler = &on_fatal;
  sigemptyset(&fatal.sa_mask);
  // The default action is back as soon as on_fatal is entered.
  fatal.sa_flags = SA_RESETHAND;
  for (int i = 0; i < kFatalCount; ++i) sigaction(kFatalSignals[i], &fatal, &previous_fatal[i]);
}

TerminalSignals::~TerminalSignals() {
  sigaction(SIGINT, &previous_int, nullptr);
  for (int i = 0; i < kFatalCount; ++i) sigaction(kFatalSignals[i], &previous_fatal[i], nullptr);
  restore_length = 0;
}

void TerminalSignals::set_restore_sequence(const char* sequence) {
  // With the length at 0 during the copy, a handler that interrupts it writes no half-changed
  // sequence.
  restore_length = 0;
  size_t n = std::strlen(sequence);
  if (n > static_cast<size_t>(kRestoreSize)) n = kRestoreSize;
  std::memcpy(restore_sequence, sequence, n);
  restore_length = static_cast<sig_atomic_t>(n);
}

bool TerminalSignals::interrupted() {
  return interrupt_count > 0;
}

void TerminalSignals::restore_modes() {
  if (modes_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
}

}  // namespace host
