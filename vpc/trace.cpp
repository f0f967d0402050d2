// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/trace.h"

#include "vpc/ide/channel.h"

namespace vpc {

// Turns port numbers and port accesses into text, and writes trace text to a stream under a byte
// limit. Naming a port tries the four channels first and then a small table of interrupt
// controller ports, with an empty string when nothing matches. The trace's event methods all end
// in one writer, which alone does the counting.
std::string port_name(uint16_t port) {
  char text[64];
  for (int channel = 0; channel < 4; ++channel) {
    uint16_t base = kChannels[channel].base;
    if (port >= base && port < base + 8) {
      std::snprintf(text, sizeof text, "%04X %s, channel %d", port, kTaskFileNames[port - base],
                    channel);
      return text;
    }
    if (port == kChannels[channel].control()) {
      std::snprintf(text, sizeof text, "%04X alternate status/device control, channel %d", port,
                    channel);
      return text;
    }
  }
  static constexpr struct {
    uint16_t port;
    const char* name;
  } kPicPorts[] = {{0x20, "master 8259 command"},
                   {0x21, "master 8259 mask"},
                   {0xA0, "slave 8259 command"},
                   {0xA1, "slave 8259 mask"}};
  for (const auto& p : kPicPorts) {
    if (p.port == port) {
      std::snprintf(text, sizeof text, "%04X %s", port, p.name);
      return text;
    }
  }
  return {};
}

void Trace::put(const char* text, size_t n) {
  if (cut_) return;
  // Subtracting avoids overflow, as written_ never exceeds limit_. A line is written whole or
  // dropped: with limit 10 and 8 written, a 4-byte "cli" line ends the trace. The closing notice
  // is not counted.
  if (n > limit_ - written_) {
    cut_ = true;
    std::fprintf(out_, "# the trace ends here: it reached its limit of %llu bytes\n",
                 static_cast<unsigned long long>(limit_));
    return;
  }
  std::fwrite(text, 1, n, out_);
  written_ += n;
}

uint16_t task_file_port(int channel, TaskFile reg) {
  return static_cast<uint16_t>(kChannels[channel].base + static_cast<uint16_t>(reg));
}

// Has no line end, unlike what Trace::in() writes.
std::string in_line(uint16_t port, uint8_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "in %04X %02X", port, value);
  return text;
}

std::string out_line(uint16_t port, uint8_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "out %04X %02X", port, value);
  return text;
}

}  // namespace vpc
