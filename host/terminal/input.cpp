// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/input.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace host {
namespace {

// How long the rest of an escape sequence may take to arrive after its Esc.
constexpr int kEscapeWaitMs = 25;

termios raw_saved;

// Bytes waiting on standard input after up to timeout_ms; empty on time out
// or interruption, and at_end set when the input has ended.
std::string read_bytes(int timeout_ms, bool& at_end) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  int ready = ::poll(&p, 1, timeout_ms);
  if (ready <= 0) return {};
  char buffer[256];
  ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    at_end = true;
    return {};
  }
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

void RawKeyReader::enter_raw_mode() {
  if (raw_ || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &raw_saved) != 0) return;
  termios raw = raw_saved;
  // Keys one at a time, no echo; Ctrl-C still interrupts.
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_iflag &= ~(IXON | ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) raw_ = true;
}

void RawKeyReader::leave_raw_mode() {
  if (!raw_) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw_saved);
  raw_ = false;
}

PcKeys RawKeyReader::read(int timeout_ms) {
  if (at_end_) return {};
  enter_raw_mode();
  PcKeys keys = decoder_.feed(read_bytes(timeout_ms, at_end_));
  // An Esc alone, or the start of a sequence: give the rest a moment.
  while (decoder_.pending() && !at_end_) {
    std::string more = read_bytes(kEscapeWaitMs, at_end_);
    PcKeys next = more.empty() ? decoder_.timeout() : decoder_.feed(more);
    keys.insert(keys.end(), next.begin(), next.end());
    if (more.empty()) break;
  }
  if (at_end_) {
    PcKeys last = decoder_.timeout();
    keys.insert(keys.end(), last.begin(), last.end());
  }
  return keys;
}

}  // namespace host
