// SPDX-License-Identifier: GPL-2.0-or-later
// The port trace's format: every event in upper-case hex, one a line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vpc/trace.h"

namespace {

TEST(Trace, FormatsEveryEventInUpperCaseHex) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* mem = open_memstream(&buffer, &size);
  {
    vpc::Trace t(mem);
    t.in(0x1F7, 0xab);
    t.out(0xA0, 0x67);
    t.delay(41);
    t.cli();
    t.sti();
    t.getvect(0x77);
    t.setvect(0x77);
    t.irq(15);
    t.getch(0x1b);
    t.exit(0);
    t.returned();
  }
  std::fclose(mem);
  std::string text(buffer, size);
  std::free(buffer);
  EXPECT_EQ(text,
            "in 01F7 AB\nout 00A0 67\ndelay 41\ncli\nsti\ngetvect 77\nsetvect 77\nirq 15\n"
            "getch 1B\nexit 0\nreturn\n");
}

}  // namespace
