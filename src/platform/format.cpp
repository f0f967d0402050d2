// SPDX-License-Identifier: GPL-2.0-or-later
// A small printf formatter for the console and standard output: the
// conversions the program uses, nothing that needs a hosted library.
#include "platform.h"

namespace vulm {
namespace {

// Counts every character offered in length but stores only those that leave the last byte of
// buffer free for the terminator, so output that is too long is cut, not written past the end.
struct Out {
  char* buffer;
  int size;
  int length;
  void put(char c) {
    if (length < size - 1) buffer[length] = c;
    ++length;
  }
};

void put_number(Out& out, unsigned long value, unsigned base, bool upper, bool negative, int width,
                bool zero_pad, bool left) {
  // Digits come out lowest first and are emitted backwards; a 64-bit value needs at most 20 in
  // base 10. The do-while gives zero its one digit.
  char digits[24];
  int count = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[count++] = set[value % base];
    value /= base;
  } while (value != 0);
  int total = count + (negative ? 1 : 0);
  if (!left && !zero_pad)
    for (int i = total; i < width; ++i) out.put(' ');
  // The sign follows space padding but precedes zero padding: -42 at width 5 gives "  -42" or
  // "-0042".
  if (negative) out.put('-');
  if (!left && zero_pad)
    for (int i = total; i < width; ++i) out.put('0');
  while (count > 0) out.put(digits[--count]);
  if (left)
    for (int i = total; i < width; ++i) out.put(' ');
}

}  // namespace

int vformat(char* buffer, int size, const char* format, va_list args) {
  Out out = {buffer, size, 0};
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    ++p;
    bool left = false, zero_pad = false;
    for (;; ++p) {
      if (*p == '-')
        left = true;
      else if (*p == '0')
        zero_pad = true;
      else
        break;
    }
    // The flag loop has already taken leading zeros, so "%05d" arrives here with zero_pad set and
    // only the 5 left to read.
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    bool is_long = false;
    if (*p == 'l') {
      is_long = true;
      ++p;
    }
    switch (*p) {
      case 'd':
      case 'i': {
        long v = is_long ? va_arg(args, long) : va_arg(args, int);
        // Negating as unsigned keeps the most negative long well defined, where -v would overflow.
        unsigned long magnitude = v < 0 ? 0UL - static_cast<unsigned long>(v) : v;
        put_number(out, magnitude, 10, false, v < 0, width, zero_pad, left);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        unsigned long v = is_long ? va_arg(args, unsigned long) : va_arg(args, unsigned);
        put_number(out, v, *p == 'u' ? 10 : 16, *p == 'X', false, width, zero_pad, left);
        break;
      }
      case 'c':
        out.put(static_cast<char>(va_arg(args, int)));
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        if (s == nullptr) s = "(null)";
        int n = static_cast<int>(strlen(s));
        if (!left)
          for (int i = n; i < width; ++i) out.put(' ');
        for (int i = 0; i < n; ++i) out.put(s[i]);
        if (left)
          for (int i = n; i < width; ++i) out.put(' ');
        break;
      }
      case '%':
        out.put('%');
        break;
      case '\0':
        // Steps back so the loop's ++p lands on the terminator instead of passing it.
        --p;  // a lone % at the end
        break;
      default:
        // An unknown conversion is echoed without its flags or width and takes no argument.
        out.put('%');
        out.put(*p);
        break;
    }
  }
  // With size 4, "abcdef" becomes "abc" and 3 is returned, the stored length rather than the full
  // one snprintf reports.
  if (size > 0) buffer[out.length < size ? out.length : size - 1] = '\0';
  return out.length < size ? out.length : size - 1;
}

}  // namespace vulm
