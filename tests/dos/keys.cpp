// SPDX-License-Identifier: GPL-2.0-or-later
// KEYS.COM: puts keys into the BIOS keyboard buffer, each when its time
// comes. The words are vulm-pc's key script:
//   a single character   that character (no scan code)
//   Esc Enter Space Tab Backspace   those keys (any case)
//   F1-F12 Up Down Left Right Home End PgUp PgDn Ins Del
//                        extended keys (0, then the scan code)
//   0xNN                 one raw code
//   #hhhh                scan code and character as one hex word
// and a suffix @MS makes the key arrive MS milliseconds after KEYS started
// (at most 1000000). A key is there once it and every key before it have
// arrived: the keys up to the first timed one go into the buffer at once;
// when a timed key follows, KEYS stays resident on the timer interrupt and
// puts each of the rest into the buffer at its tick (a key that came too
// early would end a program's wait before its time).
// Exit status 0, 1 for a word it does not know, 2 when the buffer is full,
// 3 for more keys than it holds.
#include "dos.h"
#include "platform.h"
#include "resident.h"

namespace vulm {
namespace {

struct NamedKey {
  const char* name;
  uint16_t key;  // scan code << 8 | character
};

const NamedKey kNamedKeys[] = {
    {"ESC", 0x011B},       {"ENTER", 0x1C0D}, {"SPACE", 0x3920}, {"TAB", 0x0F09},
    {"BACKSPACE", 0x0E08}, {"F1", 0x3B00},    {"F2", 0x3C00},    {"F3", 0x3D00},
    {"F4", 0x3E00},        {"F5", 0x3F00},    {"F6", 0x4000},    {"F7", 0x4100},
    {"F8", 0x4200},        {"F9", 0x4300},    {"F10", 0x4400},   {"F11", 0x8500},
    {"F12", 0x8600},       {"UP", 0x4800},    {"DOWN", 0x5000},  {"LEFT", 0x4B00},
    {"RIGHT", 0x4D00},     {"HOME", 0x4700},  {"END", 0x4F00},   {"PGUP", 0x4900},
    {"PGDN", 0x5100},      {"INS", 0x5200},   {"DEL", 0x5300},
};

enum { kMaxKeys = 64, kNameSize = 12 };

struct TimedKey {
  uint16_t key;
  uint32_t tick;  // ticks after the start; 0: at once
};

TimedKey keys[kMaxKeys];
int key_count;
int next_key;
uint32_t ticks;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(toupper(c));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `count` hex digits, or -1.
int32_t hex_value(const char* text, int count) {
  int32_t value = 0;
  for (int i = 0; i < count; ++i) {
    int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return text[count] == '\0' ? value : -1;
}

// The key a word (without its time) names, or -1.
int32_t parse_key(const char* word) {
  int length = static_cast<int>(strlen(word));
  if (length == 1) return static_cast<unsigned char>(word[0]);
  if (word[0] == '#' && length == 5) return hex_value(word + 1, 4);
  if (word[0] == '0' && (word[1] == 'x' || word[1] == 'X') && length == 4)
    return hex_value(word + 2, 2);
  if (length >= kNameSize) return -1;
  char upper[kNameSize];
  for (int n = 0; n <= length; ++n) upper[n] = static_cast<char>(toupper(word[n]));
  for (const NamedKey& k : kNamedKeys)
    if (strcmp(upper, k.name) == 0) return k.key;
  return -1;
}

// A word as key and time; false when it names no key or no time.
bool parse_word(const char* word, TimedKey& out) {
  char key[kNameSize];
  int n = 0;
  // "@" alone is a key; "x@" and "@@" name no time.
  while (word[n] != '\0' && !(word[n] == '@' && n > 0)) {
    if (n + 1 >= kNameSize) return false;
    key[n] = word[n];
    ++n;
  }
  key[n] = '\0';
  int32_t code = parse_key(key);
  if (code < 0) return false;
  out.key = static_cast<uint16_t>(code);
  out.tick = 0;
  if (word[n] != '@') return true;
  const char* ms = word + n + 1;
  if (*ms == '\0') return false;
  uint32_t value = 0;
  for (; *ms != '\0'; ++ms) {
    if (*ms < '0' || *ms > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*ms - '0');
    if (value > resident::kMaxMs) return false;
  }
  out.tick = resident::ticks_of_ms(value);
  return true;
}

// Into the BIOS buffer (head 0040:001A, tail 001C, bounds 0080/0082), as the
// keyboard interrupt puts a key; false when it is full.
bool put_key(uint16_t key) {
  uint16_t start = peek(0x40, 0x80);
  uint16_t end = peek(0x40, 0x82);
  uint16_t tail = peek(0x40, 0x1C);
  uint16_t next = static_cast<uint16_t>(tail + 2);
  if (next >= end) next = start;
  if (next == peek(0x40, 0x1A)) return false;
  pokeb(0x40, tail, static_cast<uint8_t>(key));
  pokeb(0x40, static_cast<uint16_t>(tail + 1), static_cast<uint8_t>(key >> 8));
  pokeb(0x40, 0x1C, static_cast<uint8_t>(next));
  pokeb(0x40, 0x1D, static_cast<uint8_t>(next >> 8));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (key_count == kMaxKeys) {
      printf("KEYS: more than %d keys\n", kMaxKeys);
      return 3;
    }
    if (!parse_word(argv[i], keys[key_count])) {
      printf("KEYS: unknown key %s\n", argv[i]);
      return 1;
    }
    ++key_count;
  }
  while (next_key < key_count && keys[next_key].tick == 0) {
    if (!put_key(keys[next_key].key)) {
      printf("KEYS: keyboard buffer full at %s\n", argv[next_key + 1]);
      return 2;
    }
    ++next_key;
  }
  if (next_key < key_count) resident::stay_on_the_timer(0);
  return 0;
}

}  // namespace vulm

extern "C" void resident_tick() {
  using namespace vulm;
  ++ticks;
  // A key whose time has come waits for the one before it, and for room.
  while (next_key < key_count && keys[next_key].tick <= ticks) {
    if (!put_key(keys[next_key].key)) break;
    ++next_key;
  }
}
