// The screen as a picture: 80 x 25 cells of 8 x 16 pixels in the 16 PC
// colours, drawn with a CP437 console font.
#pragma once

#include <string>

namespace vpc {
class Machine;
}

namespace host {

// Throws std::runtime_error when the font or the file cannot be used.
void write_png_screen(const vpc::Machine& m, const std::string& path);

}  // namespace host
