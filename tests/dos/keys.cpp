// KEYS.COM: puts keys into the BIOS keyboard buffer (int 16h AH=05h), where
// they wait for the next program. One word a key:
//   a single character   that character (no scan code)
//   ESC ENTER SPACE      those keys
//   F1 .. F10, UP DOWN LEFT RIGHT   extended keys (0, then the scan code)
//   #hhhh                scan code and character as one hex word
// Exit status 0, 1 for a word it does not know, 2 when the buffer is full.
#include "dos.h"
#include "platform.h"

namespace vulm {
namespace {

struct NamedKey {
  const char* name;
  uint16_t key;  // scan code << 8 | character
};

const NamedKey kNamedKeys[] = {
    {"ESC", 0x011B},  {"ENTER", 0x1C0D}, {"SPACE", 0x3920}, {"F1", 0x3B00}, {"F2", 0x3C00},
    {"F3", 0x3D00},   {"F4", 0x3E00},    {"F5", 0x3F00},    {"F6", 0x4000}, {"F7", 0x4100},
    {"F8", 0x4200},   {"F9", 0x4300},    {"F10", 0x4400},   {"UP", 0x4800}, {"DOWN", 0x5000},
    {"LEFT", 0x4B00}, {"RIGHT", 0x4D00},
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(toupper(c));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key a word names, or -1.
int32_t parse_key(const char* word) {
  if (strlen(word) == 1) return static_cast<unsigned char>(word[0]);
  if (word[0] == '#' && strlen(word) == 5) {
    int32_t key = 0;
    for (int i = 1; i < 5; ++i) {
      int digit = hex_digit(word[i]);
      if (digit < 0) return -1;
      key = key * 16 + digit;
    }
    return key;
  }
  char upper[8];
  if (strlen(word) >= sizeof upper) return -1;
  int n = 0;
  for (; word[n] != '\0'; ++n) upper[n] = static_cast<char>(toupper(word[n]));
  upper[n] = '\0';
  for (const NamedKey& k : kNamedKeys)
    if (strcmp(upper, k.name) == 0) return k.key;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    int32_t key = parse_key(argv[i]);
    if (key < 0) {
      printf("KEYS: unknown key %s\n", argv[i]);
      return 1;
    }
    dos::Registers r;
    r.ax = 0x0500;
    r.cx = static_cast<uint16_t>(key);
    dos::call<0x16>(r);
    if ((r.ax & 0xFF) != 0) {
      printf("KEYS: keyboard buffer full at %s\n", argv[i]);
      return 2;
    }
  }
  return 0;
}

}  // namespace vulm
