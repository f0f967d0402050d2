// SPDX-License-Identifier: GPL-2.0-or-later
// Code page 437 as Unicode: the glyph each byte shows on a PC text screen,
// control codes as their pictures.
#pragma once

#include <cstdint>
#include <string>

namespace vpc {

char32_t cp437_to_unicode(uint8_t code);
// UTF-8 of one code's glyph; 0x00 shows as a space.
void append_cp437_utf8(std::string& out, uint8_t code);
void append_utf8(std::string& out, char32_t cp);

}  // namespace vpc
