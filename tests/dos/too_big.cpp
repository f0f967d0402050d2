// SPDX-License-Identifier: GPL-2.0-or-later
// A program whose bss alone nearly fills the segment: the DOS link must
// refuse it, since its stack would pass the end of the 64 KiB segment.
#include "platform.h"

namespace vulm {
namespace {
unsigned char filler[60000];
}

int main(int, char**) {
  filler[sizeof filler - 1] = 1;
  return filler[0];
}

}  // namespace vulm
