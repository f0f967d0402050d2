// SPDX-License-Identifier: GPL-2.0-or-later
// The screen as a picture: 80 x 25 cells of 8 x 16 pixels in the 16 PC
// colours, drawn with a CP437 console font.
#pragma once

#include <cstdio>
#include <string>

#include "host/render/psf_font.h"

namespace vpc {
class Machine;
}

namespace host {

// Throws std::runtime_error when the font or the file cannot be used.
void write_png_screen(const vpc::Machine& m, const std::string& path);
// The picture with glyphs already loaded, to a stream the caller opened and
// closes; name is for the message of the std::runtime_error a failed write
// throws ("cannot write the picture NAME: cause").
void write_png_screen(const vpc::Machine& m, const Cp437Glyphs& glyphs, std::FILE* file,
                      const std::string& name);

}  // namespace host
