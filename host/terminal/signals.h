// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps the real terminal usable whatever ends the process: Ctrl-C asks the
// run to end (a second Ctrl-C ends the process at once), and every other
// signal whose default ends the process (a crash, a kill, SIGUSR1, SIGALRM,
// the real-time signals, ...; SIGPIPE is ignored) restores the terminal's
// modes and screen first, then ends it by that same signal.
#pragma once

namespace host {

class TerminalSignals {
 public:
  // Saves the terminal's modes and installs the handlers; the destructor
  // puts back the previous handlers. One at a time.
  TerminalSignals();
  ~TerminalSignals();
  TerminalSignals(const TerminalSignals&) = delete;
  TerminalSignals& operator=(const TerminalSignals&) = delete;

  // What the handlers write to the terminal before the process dies (leave
  // the full screen, show the cursor, plain colours); empty for none.
  static void set_restore_sequence(const char* sequence);
  // Ctrl-C was pressed since the handlers were installed.
  static bool interrupted();
  // Puts the saved terminal modes back (the normal way out).
  static void restore_modes();
};

}  // namespace host
