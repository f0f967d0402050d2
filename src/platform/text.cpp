// SPDX-License-Identifier: GPL-2.0-or-later
// String and number helpers of the DOS C library that the program uses.
#include "platform.h"

namespace vulm {

char* itoa(int value, char* buffer, int radix) {
  char digits[18];
  int count = 0;
  unsigned v;
  bool negative = false;
  if (radix == 10 && value < 0) {
    negative = true;
    v = 0U - static_cast<unsigned>(value);
  } else if (radix == 10) {
    v = static_cast<unsigned>(value);
  } else {
    // The mask makes -1 in radix 16 "ffff". It also holds radix 2 to 16 digits, which fit in
    // digits.
    v = static_cast<unsigned>(value) & 0xFFFFu;  // a 16-bit int, as on DOS
  }
  // An unsupported radix falls back to 10 only after the mask, so a negative value then prints as
  // its low 16 bits, without a sign.
  if (radix < 2 || radix > 16) radix = 10;
  do {
    digits[count++] = "0123456789abcdef"[v % static_cast<unsigned>(radix)];
    v /= static_cast<unsigned>(radix);
  } while (v != 0);
  char* p = buffer;
  if (negative) *p++ = '-';
  while (count > 0) *p++ = digits[--count];
  *p = '\0';
  return buffer;
}

// Converts only ASCII a to z; other values, negative ones included, come back unchanged.
int toupper(int c) {
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

char* strcpy(char* to, const char* from) {
  char* p = to;
  while ((*p++ = *from++) != '\0') {
  }
  return to;
}

char* strcat(char* to, const char* from) {
  strcpy(to + strlen(to), from);
  return to;
}

// count limits the characters taken from from, not the size of to, which needs room for its old
// text, count more and the terminator.
char* strncat(char* to, const char* from, size_t count) {
  char* p = to + strlen(to);
  while (count-- > 0 && *from != '\0') *p++ = *from++;
  *p = '\0';
  return to;
}

size_t strlen(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

int strcmp(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  // Comparing as unsigned char sorts bytes from 0x80 up after ASCII, whether or not char is
  // signed.
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

void* memset(void* to, int value, size_t count) {
  unsigned char* p = static_cast<unsigned char*>(to);
  while (count-- > 0) *p++ = static_cast<unsigned char>(value);
  return to;
}

}  // namespace vulm
