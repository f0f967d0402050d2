// SPDX-License-Identifier: GPL-2.0-or-later
// Keys from standard input without the full screen: a terminal in raw mode
// (no echo, no line editing), or the bytes of a pipe.
#pragma once

#include "host/terminal/keys.h"

namespace host {

class RawKeyReader {
 public:
  ~RawKeyReader() { leave_raw_mode(); }
  // Waits up to timeout_ms (-1: as long as it takes) for keys and returns
  // those that came, perhaps none. Puts a terminal into raw mode first.
  PcKeys read(int timeout_ms);
  // Back to the modes the terminal had (typed keys echo again).
  void leave_raw_mode();
  // Standard input has ended: no key will come.
  bool at_end() const { return at_end_; }

 private:
  void enter_raw_mode();
  TerminalByteDecoder decoder_;
  bool at_end_ = false;
  bool raw_ = false;
};

}  // namespace host
