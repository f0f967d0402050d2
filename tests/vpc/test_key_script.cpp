// SPDX-License-Identifier: GPL-2.0-or-later
// Key scripts and the keyboard: each token one BIOS key word at its time,
// bad tokens refused by name, and a key there only once its time has come.
#include <gtest/gtest.h>

#include "vpc/board/keyboard.h"
#include "vpc/config/key_script.h"

namespace {

// Each token is one BIOS key word: the scan code of the key that types a
// character, an extended key's scan code with character 0.
TEST(KeyScript, NamedExtendedRawAndTimedKeys) {
  auto keys = vpc::parse_key_script(
      "2 y Esc Enter Space Tab Backspace F1 Up Del 0x1b #3200 x@2500 @ F12@10");
  std::vector<uint16_t> words;
  for (const auto& k : keys) words.push_back(k.word);
  EXPECT_EQ(words,
            (std::vector<uint16_t>{0x0332, 0x1579, 0x011B, 0x1C0D, 0x3920, 0x0F09, 0x0E08, 0x3B00,
                                   0x4800, 0x5300, 0x011B, 0x3200, 0x2D78, 0x0340, 0x8600}));
  EXPECT_EQ(keys[0].at_ns, 0u);
  EXPECT_EQ(keys[12].at_ns, 2500ull * 1000000);
  EXPECT_EQ(keys[14].at_ns, 10ull * 1000000) << "an extended key arrives whole";
}

TEST(KeyScript, RefusesBadTokensByName) {
  for (const char* bad :
       {"Escape", "0x1", "0xZZ", "#123", "#12345", "#12G4", "0x1234", "x@", "x@1.5", "F13"}) {
    try {
      vpc::parse_key_script(std::string("y ") + bad);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const vpc::KeyScriptError& e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
}

TEST(KeyScript, TimesAreWholeMillisecondsWithinWhatTheClockHolds) {
  const struct {
    const char* token;
    const char* why;  // empty: taken
  } cases[] = {
      {"x@0", ""},
      {"x@18446744073709", ""},  // the largest: UINT64_MAX nanoseconds, in whole ms
      {"x@-1", "must not be negative"},
      {"x@-0", "must not be negative"},
      {"x@18446744073710", "must be at most 18446744073709 ms"},
      {"x@99999999999999999999999", "must be at most 18446744073709 ms"},
      {"x@+5", "must be whole milliseconds"},
      {"x@5ms", "must be whole milliseconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    if (*c.why == '\0') {
      auto keys = vpc::parse_key_script(c.token);
      ASSERT_EQ(keys.size(), 1u);
      EXPECT_EQ(keys[0].at_ns / 1000000, std::stoull(c.token + 2));
      continue;
    }
    try {
      vpc::parse_key_script(c.token);
      ADD_FAILURE() << "accepted";
    } catch (const vpc::KeyScriptError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("key script: token '") + c.token + "': the time after @ " + c.why);
    }
  }
}

TEST(Keyboard, TimedKeyArrivesOnlyWhenItsTimeHasCome) {
  vpc::Keyboard k;
  k.push({'a', 5});
  k.push({'b', 0});  // behind a, so not there before a
  EXPECT_FALSE(k.waiting(4));
  EXPECT_TRUE(k.waiting(5));
  EXPECT_EQ(k.take().word, 'a');
  EXPECT_TRUE(k.waiting(5));
}

}  // namespace
