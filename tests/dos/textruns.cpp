// SPDX-License-Identifier: GPL-2.0-or-later
// TEXTRUNS.COM: the DOS runtime's runs of text (the 386 loops) over the
// cases of the file named by its one word, one line of results a case on
// standard output, for a host test that runs it on the virtual PC's CPU and
// holds it to the host build's own. A case is a kind byte, its length (two
// bytes, low first) and its text:
//   'h'  upper_hex:            "h 1 <word sum>" or "h 0"
//   'f'  find_control and      "f <index> <copied> <1 when the copy is the
//        copy_plain_text         text's first bytes and the byte after it untouched>"
//   'd'  decode_pairs of its    "d <word sum> <the bytes>", in hex, through
//        length / 2 bytes       the tables value[c] = 7c + 3, high = 16 value
// Exit status 0, or 1 when the file does not open or a case is damaged.
#include "dos.h"
#include "platform.h"

namespace vulm {
namespace {

enum { kCasesMax = 32768, kTextMax = 320, kLineMax = 2 * kTextMax + 32 };

unsigned char cases[kCasesMax];
char copy[kTextMax + 1];
unsigned char decoded[kTextMax];
char line[kLineMax];
DigitValues table;

void put(const char* format, ...) __attribute__((format(printf, 1, 2)));
void put(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vformat(line, sizeof line, format, args);
  va_end(args);
  dos::write_file(1, line, n);
}

void run_case(char kind, const char* text, int length) {
  if (kind == 'h') {
    uint16_t sum = 0;
    if (upper_hex(text, length, &sum))
      put("h 1 %04X\n", sum);
    else
      put("h 0\n");
  } else if (kind == 'f') {
    const char kGuard = 0x5A;
    memset(copy, kGuard, sizeof copy);
    int index = find_control(text, length);
    int copied = copy_plain_text(copy, text, length);
    bool same = copy[copied] == kGuard;
    for (int i = 0; i < copied; ++i) same = same && copy[i] == text[i];
    put("f %d %d %d\n", index, copied, same ? 1 : 0);
  } else {
    uint16_t sum = decode_pairs(text, length / 2, decoded, table);
    static const char kDigits[] = "0123456789ABCDEF";
    char bytes[2 * kTextMax + 1];
    for (int i = 0; i < length / 2; ++i) {
      bytes[2 * i] = kDigits[decoded[i] >> 4];
      bytes[2 * i + 1] = kDigits[decoded[i] & 15];
    }
    bytes[length / 2 * 2] = '\0';
    put("d %04X %s\n", sum, bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  for (int c = 0; c < 256; ++c) {
    table.value[c] = static_cast<int8_t>(static_cast<uint8_t>(c * 7 + 3));
    table.high[c] = static_cast<uint8_t>((c * 7 + 3) * 16);
  }
  int handle = target::file_open(argv[1]);
  if (handle < 0) return 1;
  int size = 0;
  for (int n; size + 512 <= kCasesMax && (n = target::file_read(handle, cases + size, 512)) > 0;)
    size += n;
  target::file_close(handle);
  for (int at = 0; at < size;) {
    if (at + 3 > size) return 1;
    char kind = static_cast<char>(cases[at]);
    int length = cases[at + 1] | cases[at + 2] << 8;
    if (length > kTextMax || at + 3 + length > size) return 1;
    run_case(kind, reinterpret_cast<const char*>(cases + at + 3), length);
    at += 3 + length;
  }
  return 0;
}

}  // namespace vulm
