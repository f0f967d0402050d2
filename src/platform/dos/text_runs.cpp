// SPDX-License-Identifier: GPL-2.0-or-later
// Runs of text four characters at a time in a 386's 32-bit registers, byte k
// of a word holding character k: the loops every character of the firmware
// file passes through (the line ends of its text, its check, the conversion
// of the programming loop's lines to frames), at a few instructions a word. The inner loops
// are written out because g++'s 16-bit code keeps their accumulators in
// memory and their pointers in 32-bit addressing; string instructions and
// LOOP use SI, DI and CX.
#include "platform.h"

namespace vulm {

namespace {

bool is_upper_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

unsigned hex_value(unsigned char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

// Words of upper_hex's turn: a lane of digits loses at most 15 a word, from
// 0xFF, within 8 bits.
enum { kWordsPerHexBlock = 16 };

// What the loops take in and give back through memory, once a loop: at
// fixed addresses, so that the loops may use every register, BP too.
const DigitValues* digit_table;

}  // namespace

// Eight bytes a turn while none is below 0x20: a borrow or a high bit in a
// lane of the words minus 0x20 each stops the turn (so does a byte of 0xA0
// or above, which the bytes after the loop then pass). step moves SI (and
// DI) past the eight bytes.
#define VULM_PLAIN_TURNS(step)   \
  "1:\n\t"                       \
  "movl (%%si), %%eax\n\t"       \
  "movl 4(%%si), %%edx\n\t"      \
  "subl $0x20202020, %%eax\n\t"  \
  "subl $0x20202020, %%edx\n\t"  \
  "orl %%edx, %%eax\n\t"         \
  "testl $0x80808080, %%eax\n\t" \
  "jnz 2f\n\t" step              \
  "loop 1b\n"                    \
  "2:"

int find_control(const char* from, int count) {
  const char* p = from;
  uint16_t pairs = static_cast<uint16_t>(count >> 3);
  if (pairs != 0)
    asm volatile(VULM_PLAIN_TURNS("addw $8, %%si\n\t")
                 : "+S"(p), "+c"(pairs)
                 :
                 : "eax", "edx", "cc", "memory");
  int n = static_cast<int>(p - from);
  while (n < count && static_cast<unsigned char>(from[n]) >= 0x20) ++n;
  return n;
}

int copy_plain_text(char* to, const char* from, int count) {
  const char* p = from;
  char* q = to;
  uint16_t pairs = static_cast<uint16_t>(count >> 3);
  if (pairs != 0)
    asm volatile(VULM_PLAIN_TURNS("movsl\n\tmovsl\n\t")
                 : "+S"(p), "+D"(q), "+c"(pairs)
                 :
                 : "eax", "edx", "cc", "memory");
  int n = static_cast<int>(p - from);
  for (; n < count && static_cast<unsigned char>(from[n]) >= 0x20; ++n) to[n] = from[n];
  return n;
}

// A character c below 0x80 is an upper-case hex digit when an odd number of
// the bounds 0x30, 0x3A, 0x41, 0x47 are at most c: the parity of the high
// bits of c + 0x50, c + 0x46, c + 0x39 and c + 0x3F, four lanes at once (no
// lane carries into the next below 0xB0), and with it "not c" must have its
// high bit. For a digit, its value is its low four bits plus 9 for a letter,
// and the last of the sums' high bit says letter. Nothing is stored: BP
// holds the parity; a lane of EDI loses 15 minus the low bits (the low bits
// of "not c") and gains 9 for a letter, the value less 15 a word, from 0xFF,
// so that a block of 16 words never borrows; the upper half of ESI (which
// 16-bit addressing leaves alone) counts the words left, that of ECX (LOOP
// counts in CX) adds up the blocks' lanes with their weights 4096, 256, 16
// and 1, each lane's 0xFF and 15 a word taken off after the loop.
bool upper_hex(const char* text, int count, uint16_t* word_sum) {
  const uint32_t words = static_cast<uint32_t>(count >> 2);
  unsigned sum = 0;
  if (words != 0) {
    uint32_t si_left = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(text)) | words << 16;
    uint32_t cx_sum = 0;
    uint32_t parity;
    asm volatile(
        "pushl %%ebp\n\t"
        "movl $0x80808080, %%ebp\n"
        "0:\n\t"
        "movl %%esi, %%eax\n\t"
        "shrl $16, %%eax\n\t"
        "cmpw $16, %%ax\n\t"
        "jbe 5f\n\t"
        "movw $16, %%ax\n"
        "5:\n\t"
        "movw %%ax, %%cx\n\t"
        "shll $16, %%eax\n\t"
        "subl %%eax, %%esi\n\t"
        "movl $0xFFFFFFFF, %%edi\n"
        "1:\n\t"
        "lodsl\n\t"
        "leal 0x50505050(%%eax), %%ebx\n\t"
        "leal 0x46464646(%%eax), %%edx\n\t"
        "xorl %%edx, %%ebx\n\t"
        "leal 0x39393939(%%eax), %%edx\n\t"
        "xorl %%edx, %%ebx\n\t"
        "leal 0x3F3F3F3F(%%eax), %%edx\n\t"
        "xorl %%edx, %%ebx\n\t"
        "notl %%eax\n\t"
        "andl %%eax, %%ebx\n\t"
        "andl %%ebx, %%ebp\n\t"
        "andl $0x0F0F0F0F, %%eax\n\t"
        "subl %%eax, %%edi\n\t"
        "shrl $7, %%edx\n\t"
        "andl $0x01010101, %%edx\n\t"
        "leal (%%edx,%%edx,8), %%edx\n\t"
        "addl %%edx, %%edi\n\t"
        "loop 1b\n\t"
        "movl %%edi, %%eax\n\t"
        "movzbl %%al, %%eax\n\t"
        "shll $12, %%eax\n\t"
        "movl %%edi, %%edx\n\t"
        "andl $0xFF00, %%edx\n\t"
        "addl %%edx, %%eax\n\t"
        "movl %%edi, %%edx\n\t"
        "shrl $12, %%edx\n\t"
        "andl $0xFF0, %%edx\n\t"
        "addl %%edx, %%eax\n\t"
        "shrl $24, %%edi\n\t"
        "addl %%edi, %%eax\n\t"
        "shll $16, %%eax\n\t"
        "addl %%eax, %%ecx\n\t"
        "testl $0xFFFF0000, %%esi\n\t"
        "jnz 0b\n\t"
        "movl %%ebp, %%eax\n\t"
        "popl %%ebp"
        : "+S"(si_left), "+c"(cx_sum), "=a"(parity)
        :
        : "ebx", "edx", "edi", "cc", "memory");
    if (parity != 0x80808080u) return false;
    // Each block's lanes began at 0xFF and lost 15 a word: 4369 is the sum
    // of the weights.
    uint32_t blocks = (words + kWordsPerHexBlock - 1) / kWordsPerHexBlock;
    sum = (cx_sum >> 16) - (255 * blocks - 15 * words) * 4369u;
  }
  for (int i = count & ~3; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!is_upper_hex(c)) return false;
    if (i % 2 == 0 && i + 1 < count) sum += hex_value(c) << (i % 4 == 0 ? 12 : 4);
    if (i % 2 == 1) sum += hex_value(c) << (i % 4 == 1 ? 8 : 0);
  }
  if (word_sum != nullptr) *word_sum = static_cast<uint16_t>(sum);
  return true;
}

uint16_t decode_pairs(const char* text, int bytes, unsigned char* out, const DigitValues& digits) {
  static_assert(sizeof(DigitValues) == 512, "value[] at 0, high[] at 256");
  const char* p = text;
  // DI walks the output; the upper half of EDI, which 16-bit addressing
  // leaves alone, adds up the words.
  uint32_t out_and_sum = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(out));
  uint16_t words = static_cast<uint16_t>(bytes >> 1);
  digit_table = &digits;
  // Two bytes a turn: each the high table's entry of its first digit plus
  // the value table's of its second, looked up at BP plus the digit in BX
  // (32-bit addressing: no 16-bit mode adds BX to BP); the big-endian word
  // they make is added up.
  if (words != 0)
    asm volatile(
        "pushl %%ebp\n\t"
        "movl %[table], %%ebp\n\t"
        "xorl %%ebx, %%ebx\n"
        "1:\n\t"
        "lodsl\n\t"
        "movb %%al, %%bl\n\t"
        "movb 256(%%ebx,%%ebp), %%dl\n\t"
        "movb %%ah, %%bl\n\t"
        "addb (%%ebx,%%ebp), %%dl\n\t"
        "shrl $16, %%eax\n\t"
        "movb %%al, %%bl\n\t"
        "movb 256(%%ebx,%%ebp), %%dh\n\t"
        "movb %%ah, %%bl\n\t"
        "addb (%%ebx,%%ebp), %%dh\n\t"
        "movw %%dx, (%%di)\n\t"
        "addw $2, %%di\n\t"
        "xchgb %%dl, %%dh\n\t"
        "shll $16, %%edx\n\t"
        "addl %%edx, %%edi\n\t"
        "loop 1b\n\t"
        "popl %%ebp"
        : "+S"(p), "+D"(out_and_sum), "+c"(words)
        : [table] "m"(digit_table)
        : "eax", "ebx", "edx", "cc", "memory");
  unsigned sum = out_and_sum >> 16;
  if (bytes & 1) {
    const unsigned char* t = reinterpret_cast<const unsigned char*>(p);
    uint8_t high = static_cast<uint8_t>(digits.high[t[0]] + digits.value[t[1]]);
    out[bytes - 1] = high;
    sum += static_cast<unsigned>(high << 8);
  }
  return static_cast<uint16_t>(sum);
}

}  // namespace vulm
