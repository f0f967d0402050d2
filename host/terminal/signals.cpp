// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/signals.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace host {
namespace {

constexpr int kRestoreSize = 256;
// Every signal whose default action ends the process (with or without a
// core), SIGINT apart, and SIGPIPE, which our programs ignore (a broken pipe
// is a failed write); SIGKILL and SIGSTOP cannot be caught. The real-time
// signals, whose default also ends it, are added when the handlers go in.
constexpr int kNamedFatalSignals[] = {
    SIGHUP,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
constexpr int kNamedFatalCount = sizeof kNamedFatalSignals / sizeof kNamedFatalSignals[0];
constexpr int kMaxFatalCount = kNamedFatalCount + 64;
// A stack of its own for the handlers: a stack overflow is a SIGSEGV too.
constexpr size_t kHandlerStackSize = 64 * 1024;

// Read by the handlers: only plain data, written before they can run.
char restore_sequence[kRestoreSize];
volatile sig_atomic_t restore_length = 0;
volatile sig_atomic_t interrupt_count = 0;
termios saved_modes;
volatile sig_atomic_t modes_saved = 0;

struct sigaction previous_int;
int fatal_signals[kMaxFatalCount];
int fatal_count = 0;
struct sigaction previous_fatal[kMaxFatalCount];
alignas(16) char handler_stack[kHandlerStackSize];
stack_t previous_stack;

void restore_terminal_now() {
  if (restore_length > 0) {
    ssize_t ignored = write(STDOUT_FILENO, restore_sequence, static_cast<size_t>(restore_length));
    (void)ignored;
  }
  if (modes_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
}

// Dies of the signal itself, so that the parent sees what ended the process.
[[noreturn]] void restore_and_die(int sig) {
  restore_terminal_now();
  signal(sig, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);  // the pending signal ends the process here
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
  modes_saved = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_modes) == 0;

  stack_t stack{};
  stack.ss_sp = handler_stack;
  stack.ss_size = sizeof handler_stack;
  sigaltstack(&stack, &previous_stack);

  struct sigaction on_int {};
  on_int.sa_handler = &on_interrupt;
  sigemptyset(&on_int.sa_mask);
  on_int.sa_flags = SA_ONSTACK;  // no restart: a blocked read returns to look at the flag
  sigaction(SIGINT, &on_int, &previous_int);

  fatal_count = 0;
  for (int sig : kNamedFatalSignals) fatal_signals[fatal_count++] = sig;
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && fatal_count < kMaxFatalCount; ++sig)
    fatal_signals[fatal_count++] = sig;
  struct sigaction fatal {};
  fatal.sa_handler = &on_fatal;
  sigfillset(&fatal.sa_mask);  // one restore at a time, whatever else arrives
  fatal.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int i = 0; i < fatal_count; ++i) sigaction(fatal_signals[i], &fatal, &previous_fatal[i]);
}

TerminalSignals::~TerminalSignals() {
  sigaction(SIGINT, &previous_int, nullptr);
  for (int i = 0; i < fatal_count; ++i) sigaction(fatal_signals[i], &previous_fatal[i], nullptr);
  sigaltstack(&previous_stack, nullptr);
  restore_length = 0;
}

void TerminalSignals::set_restore_sequence(const char* sequence) {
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
