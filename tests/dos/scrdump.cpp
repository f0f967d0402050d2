// SPDX-License-Identifier: GPL-2.0-or-later
// SCRDUMP.COM: writes the 80 x 25 text screen (character and attribute of
// every cell, 4000 bytes from B800:0000, or B000:0000 on a monochrome
// adapter) and then the BIOS cursor of the active page (column and row,
// 0-based, one byte each) to the file named by its one word. Exit status 0,
// 1 on failure.
#include "dos.h"
#include "platform.h"

namespace vulm {

enum { kScreenBytes = 80 * 25 * 2, kChunk = 500 };

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  uint16_t segment = peek(0x40, 0x63) == 0x3B4 ? 0xB000 : 0xB800;
  int handle = dos::create_file(argv[1]);
  if (handle < 0) return 1;
  unsigned char chunk[kChunk];
  for (int start = 0; start < kScreenBytes; start += kChunk) {
    for (int i = 0; i < kChunk; ++i) chunk[i] = peekb(segment, static_cast<uint16_t>(start + i));
    if (dos::write_file(handle, chunk, kChunk) != kChunk) return 1;
  }
  uint8_t page = peekb(0x40, 0x62);
  uint16_t cursor = peek(0x40, static_cast<uint16_t>(0x50 + page * 2));
  unsigned char position[2] = {static_cast<unsigned char>(cursor & 0xFF),
                               static_cast<unsigned char>(cursor >> 8)};
  if (dos::write_file(handle, position, 2) != 2) return 1;
  close(handle);
  return 0;
}

}  // namespace vulm
