// SPDX-License-Identifier: GPL-2.0-or-later
// The map-file parser that finds the program's variables in vulm.com: the
// symbol and assignment lines of GNU ld's map, nothing else of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "host/view/binary_view.h"
#include "host/view/link_map.h"

namespace {

using host::LinkMap;
using host::LinkMapError;

// As ld -Map writes it: sections before the memory map are discarded ones;
// a long section name puts its address on the next line; a section line's
// second column is its size.
const char kExcerpt[] =
    "\nDiscarded input sections\n\n"
    " .text._ZN4vulm3dos11create_fileEPKc\n"
    "                0x00000000       0x49 platform_dos.cpp.o\n"
    "                0x00000000                vulm::discarded\n"
    "\nMemory Configuration\n\n"
    "Linker script and memory map\n\n"
    "                0x00002000                        STACK_SIZE = 0x2000\n"
    "                0x00000100                        . = 0x100\n\n"
    ".text           0x00000100     0x48ae\n"
    " *(.text.com_entry)\n"
    " .text.com_entry\n"
    "                0x00000100       0x9e startup.cpp.o\n"
    "                0x00000100                _start\n"
    " .text          0x0000019e       0x3a isr_stub.cpp.o\n"
    "                0x0000019e                vulm_isr_stub\n"
    " .text._ZN4vulm19text_after_end_markEPNS_8TextFileE\n"
    "                0x000012ba       0x20 text.cpp.o\n"
    "                0x000012ba                vulm::text_after_end_mark(vulm::TextFile*)\r\n"
    " *fill*         0x0000550d        0x3 \n"
    " .bss._ZN4vulm11PageCounterE\n"
    "                0x000069d8        0x2 run.cpp.o\n"
    "                0x000069d8                vulm::PageCounter\n"
    "                0x00005d60                        __image_end = .\n"
    "                0x00007000                vulm::PageCounter\n"
    "LOAD run.cpp.o\n";

TEST(LinkMap, TakesSymbolsAndAssignmentsOnly) {
  LinkMap map = LinkMap::parse(kExcerpt, "vulm.map");
  EXPECT_EQ(map.address("vulm::PageCounter"), 0x69d8u);  // the first of a name
  EXPECT_EQ(map.address("_start"), 0x100u);
  EXPECT_EQ(map.address("vulm_isr_stub"), 0x19eu);
  EXPECT_EQ(map.address("vulm::text_after_end_mark(vulm::TextFile*)"), 0x12bau);
  EXPECT_EQ(map.address("__image_end"), 0x5d60u);
  EXPECT_EQ(map.address("STACK_SIZE"), 0x2000u);
  EXPECT_EQ(map.address("vulm::discarded"), std::nullopt);  // before the memory map
  EXPECT_EQ(map.address("startup.cpp.o"), std::nullopt);    // a section's object
  EXPECT_EQ(map.address("."), std::nullopt);
  EXPECT_EQ(map.size(), 6u);
}

// A profile of vulm.com is summed by routine: a routine of an anonymous
// namespace has no symbol line, only its own section, which names it.
TEST(LinkMap, NamesEveryRoutineBySymbolOrByItsOwnSection) {
  LinkMap map = LinkMap::parse(
      "Discarded input sections\n\n"
      " .text._ZN4vulm3dos11create_fileEPKc\n"
      "                0x00000000       0x49 platform_dos.cpp.o\n"
      "Linker script and memory map\n\n"
      " .text._ZN4vulm3fooEv\n"
      "                0x00000200       0x10 a.cpp.o\n"
      "                0x00000200                vulm::foo()\n"
      " .text._ZN12_GLOBAL__N_14stepEv\n"
      "                0x00000210        0x8 a.cpp.o\n"
      " .text._Z1gv    0x00000218        0x4 b.cpp.o\n"
      " .bss._ZN4vulm11PageCounterE\n"
      "                0x000069d8        0x2 run.cpp.o\n"
      "                0x000069d8                vulm::PageCounter\n"
      "                0x00005d60                        __image_end = .\n",
      "vulm.map");
  EXPECT_EQ(map.routines(),
            (std::map<uint64_t, std::string>{{0x200, "vulm::foo()"},
                                             {0x210, "(anonymous namespace)::step()"},
                                             {0x218, "g()"},
                                             {0x69d8, "vulm::PageCounter"}}));
  EXPECT_EQ(map.address("(anonymous namespace)::step()"), std::nullopt);  // no symbol of it
}

TEST(LinkMap, RefusesWhatIsNoMap) {
  const struct {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"empty", "", "m.map: not a linker map file (no \"Linker script and memory map\" in it)"},
      {"NUL bytes", std::string(kExcerpt) + std::string(1, '\0'),
       "m.map: not a linker map file (it holds NUL bytes)"},
      {"an address of 17 digits",
       "Linker script and memory map\n\n                0x00000000000000001 x\n",
       "m.map:3: an address of more than 16 hex digits, or none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      LinkMap::parse(c.text, "m.map");
      ADD_FAILURE() << "accepted";
    } catch (const LinkMapError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The view's variables: each found once, each inside the segment, and the
// map's image the very binary's.
TEST(LinkMap, TheViewsSymbolsComeFromTheMapOfThisImage) {
  std::string text = "Linker script and memory map\n";
  auto symbol = [&](const char* name, unsigned at) {
    char line[96];
    std::snprintf(line, sizeof line, "                0x%08x                %s\n", at, name);
    text += line;
  };
  symbol("vulm::RunStage", 0x6a44);
  symbol("vulm::PageCounter", 0x69d8);
  symbol("vulm::NumOfPages", 0x69da);
  symbol("vulm::ResendErrorCounter", 0x69dc);
  symbol("vulm::L_counter", 0x69de);
  symbol("vulm::DriveErrorText", 0x6a40);
  symbol("vulm::console", 0x5570);
  symbol("vulm::VerNum", 0x6a46);
  symbol("vulm::Drive2_B_upgraded", 0x6a4c);
  text += "                0x00005d60                        __image_end = .\n";
  LinkMap map = LinkMap::parse(text, "vulm.map");
  host::BinarySymbols s = host::BinarySymbols::find(map, 0x5c60);
  EXPECT_EQ(s.run_stage, 0x6a44);
  EXPECT_EQ(s.page_counter, 0x69d8);
  EXPECT_EQ(s.pages, 0x69da);
  EXPECT_EQ(s.resends, 0x69dc);
  EXPECT_EQ(s.ack_polls, 0x69de);
  EXPECT_EQ(s.drive_error_text, 0x6a40);
  EXPECT_EQ(s.console, 0x5570);
  EXPECT_EQ(s.position, 0x6a4c);
  EXPECT_EQ(s.version, 0x6a46);
  EXPECT_THROW(host::BinarySymbols::find(map, 0x5c61), LinkMapError);
  // The console's attribute (8 bytes in) must lie inside the segment too.
  LinkMap late = LinkMap::parse(
      "Linker script and memory map\n                0x0000fff8                vulm::console\n" +
          text,
      "late.map");
  try {
    host::BinarySymbols::find(late, 0x5c60);
    ADD_FAILURE() << "accepted";
  } catch (const LinkMapError& e) {
    EXPECT_EQ(std::string(e.what()), "late.map: vulm::console lies outside the program's segment");
  }
}

}  // namespace
