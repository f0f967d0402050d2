// SPDX-License-Identifier: GPL-2.0-or-later
// Keys of the real terminal as the PC keyboard's BIOS keeps them: one key
// word each, scan code and character (vpc/board/pc_keys.h); an extended key
// (arrows, F1-F12, Home, End, PgUp, PgDn, Ins, Del) has character 0; Enter
// is 13, Esc 27, Backspace 8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

using PcKeys = std::vector<uint16_t>;  // key words

// A key as ncurses' wget_wch reports it: is_function_key for KEY_CODE_YES.
// Empty for a key the PC keyboard has no code for (and for KEY_RESIZE).
PcKeys pc_keys_from_curses(bool is_function_key, uint32_t key);

// The CP437 code of a character typed in the terminal, if it has one.
std::optional<uint8_t> cp437_from_unicode(char32_t cp);

// Turns the bytes a terminal sends in raw mode (escape sequences, UTF-8)
// into PC key codes, for key reads before or without the full screen.
class TerminalByteDecoder {
 public:
  // Adds bytes; returns the keys now complete.
  PcKeys feed(const std::string& bytes);
  // No more bytes came soon after an Esc: it was the Esc key itself (and an
  // unfinished sequence is dropped).
  PcKeys timeout();
  bool pending() const { return !pending_.empty(); }

 private:
  PcKeys decode_pending(bool at_timeout);
  std::string pending_;
};

}  // namespace host
