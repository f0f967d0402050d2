// Placeholder until the picture writer lands.
#include "host/png_screen.h"

#include <stdexcept>

namespace host {

void write_png_screen(const vpc::Machine&, const std::string& path) {
  throw std::runtime_error("cannot write " + path + ": pictures are not drawn yet");
}

}  // namespace host
