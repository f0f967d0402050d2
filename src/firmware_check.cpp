// SPDX-License-Identifier: GPL-2.0-or-later
// The firmware file check: every line of the file read as the programming
// loop will read it (DOS text rules, fgets with the run's limit), held
// against what a frame needs. A file that passes gives frames whose bytes
// are exactly the file's hex digits, that fit BinBuf, whose length word
// (bytes 8-9, the length the drive reads) is their length and whose
// checksum slot (the last four digits) is 0000, and at least one page; its
// page count fits NumOfPages.
//
// The digits are classified and converted through tables in one pass with
// no branch on their values, which also yields each line's payload sum: the
// image checksum comes out of the check, and the pre-pass need not add it
// up again.
#include "firmware_check.h"

#include "VKT_BFL1.h"

namespace vulm {

namespace {

enum {
  kMinLines = 3,     // header, checksum and final line
  kMinDigits = 24,   // a ten-byte header, one payload word, the slot
  kMaxDigits = 298,  // with its line feed, one read of the run's limit
  kChecksumLine = 2,
  kChecksumLineDigits = 44,  // bytes 18-19 lie before the slot
  kLengthWordDigit = 16,     // bytes 8-9
  kPayloadDigit = 20,        // byte 10 on
  kSlotDigits = 4,           // the frame checksum's place, the last two bytes
  kBytesPerPage = 280,       // NumOfPages = file length / 280
  kMaxPages = 32767,         // NumOfPages is a signed 16-bit count
};

// Digit classes, or-ed over a line: any bit set means a bad character.
enum : uint8_t { kHex = 0, kLower = 1, kOther = 2 };

struct DigitTables {
  uint8_t kind[256];
  uint8_t value[256];
};

constexpr DigitTables make_tables() {
  DigitTables t{};
  for (int c = 0; c < 256; ++c) {
    bool digit = c >= '0' && c <= '9', upper = c >= 'A' && c <= 'F';
    t.kind[c] = digit || upper ? kHex : c >= 'a' && c <= 'f' ? kLower : kOther;
    t.value[c] = static_cast<uint8_t>(digit ? c - '0' : upper ? c - 'A' + 10 : 0);
  }
  return t;
}
constexpr DigitTables kTables = make_tables();

// One read of the file; a static buffer, so the check needs no stack room.
char check_line[kLineBufSize];
// What the buffer holds before each read. fgets ends what it read with a
// zero, so any other byte after the text's end shows that the line itself
// held a zero byte (which would end the line early for the frame build).
const char kUnread = 0x01;
// A reason with figures in it.
char length_reason[64];

void format_reason(char* buffer, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat(buffer, size, format, args);
  va_end(args);
}

unsigned byte_at(const unsigned char* text, int digit) {
  return static_cast<unsigned>(kTables.value[text[digit]] << 4 | kTables.value[text[digit + 1]]);
}

// Eight characters at a time as one 64-bit word, byte k holding character
// k: plain arithmetic on all eight lanes at once, no branch on a digit.
const uint64_t kLanes = 0x0101010101010101ull;
const uint64_t kHighBits = 0x80 * kLanes;

// Both targets are little-endian: character k lands in byte k.
uint64_t load8(const unsigned char* p) {
  uint64_t w;
  __builtin_memcpy(&w, p, sizeof w);
  return w;
}

// High bit of each lane set where lo <= byte <= hi (bytes below 0x80).
uint64_t lanes_in(uint64_t w, unsigned lo, unsigned hi) {
  uint64_t at_least_lo = w + (0x80 - lo) * kLanes;
  uint64_t above_hi = w + (0x7F - hi) * kLanes;
  return at_least_lo & ~above_hi & kHighBits;
}

bool any_not_hex(const unsigned char* text, int count) {
  uint64_t bad = 0;
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t w = load8(text + i);
    uint64_t hex = lanes_in(w, '0', '9') | lanes_in(w, 'A', 'F');
    bad |= (w & kHighBits) | (~hex & kHighBits);
  }
  for (; i < count; ++i) bad |= kTables.kind[text[i]];
  return bad != 0;
}

// The payload sum of hex digits already checked: big-endian words, each
// digit weighted by its place in its word (4 digits); an odd byte count
// leaves a last byte that is a high half. count is even.
uint16_t payload_word_sum(const unsigned char* text, int count) {
  // Per-lane sums of digit values, in 16-bit halves so they cannot carry.
  uint64_t even = 0, odd = 0;
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t w = load8(text + i);
    uint64_t value = (w & 0x0F * kLanes) + ((w >> 6) & kLanes) * 9;  // '0'-'9', 'A'-'F'
    even += value & 0x00FF00FF00FF00FFull;
    odd += (value >> 8) & 0x00FF00FF00FF00FFull;
  }
  // Lanes 0 and 4 are a word's first digit, 1 and 5 its second, ...
  unsigned sum = 0;
  for (int lane = 0; lane < 4; ++lane) {
    unsigned e = static_cast<unsigned>(even >> (16 * lane)) & 0xFFFF;
    unsigned o = static_cast<unsigned>(odd >> (16 * lane)) & 0xFFFF;
    // Even lanes 0, 2, 4, 6 are characters 0, 2 (shifts 12, 4) ...
    sum += e << (lane % 2 == 0 ? 12 : 4);
    sum += o << (lane % 2 == 0 ? 8 : 0);
  }
  for (; i + 4 <= count; i += 4) sum += byte_at(text, i) << 8 | byte_at(text, i + 2);
  if (i < count) sum += byte_at(text, i) << 8;
  return static_cast<uint16_t>(sum);
}

// What is wrong with one piece returned by fgets, or nullptr; payload_sum
// receives the piece's payload sum when nothing is. length is the text's
// length up to its first zero byte.
const char* line_problem(int line_number, int length, bool* ends_with_line_feed,
                         uint16_t* payload_sum) {
  *ends_with_line_feed = length > 0 && check_line[length - 1] == '\n';
  int digits = *ends_with_line_feed ? length - 1 : length;
  const unsigned char* text = reinterpret_cast<const unsigned char*>(check_line);

  if (any_not_hex(
          text, digits)) {  // Only a refused line is looked at again, for its first bad character.
    for (int i = 0;; ++i)
      if (kTables.kind[text[i]] != kHex)
        return kTables.kind[text[i]] == kLower ? "lowercase digit" : "not a hex digit";
  }
  for (int i = length + 1; i < kLineReadLimit; ++i)
    if (check_line[i] != kUnread) return "not a hex digit";  // a zero byte in the line
  // fgets stops at the limit: a piece that full without a line feed is the
  // start of a longer line.
  if (digits > kMaxDigits || (!*ends_with_line_feed && length == kLineReadLimit - 1))
    return "line too long";
  if (digits % 2 != 0) return "odd number of digits";
  if (digits < kMinDigits) return "line too short";
  if (line_number == kChecksumLine && digits < kChecksumLineDigits) return "line too short";

  int bytes = digits / 2;
  unsigned length_word = byte_at(text, kLengthWordDigit) << 8 | byte_at(text, kLengthWordDigit + 2);
  if (length_word != static_cast<unsigned>(bytes)) {
    format_reason(length_reason, sizeof length_reason, "length word %u, but the line has %d bytes",
                  length_word, bytes);
    return length_reason;
  }

  // The frame build adds the slot's digits into the frame checksum that
  // replaces them, and the drive holds that against the bytes before the
  // slot alone: any other slot than 0000 would be refused and resent for
  // ever.
  for (int i = digits - kSlotDigits; i < digits; ++i)
    if (text[i] != '0') return "checksum slot (last four digits) is not 0000";

  *payload_sum = payload_word_sum(text + kPayloadDigit, digits - kPayloadDigit);
  return nullptr;
}

}  // namespace

bool check_firmware_file(const char* name, FirmwareProblem* problem, uint16_t* image_checksum) {
  problem->line = 0;
  problem->reason = nullptr;
  TextFile* file = fopen(name, "rt");
  if (file == nullptr) {
    problem->reason = "cannot be opened";
    return false;
  }
  // The file's length decides NumOfPages before a line is read.
  bool too_many_pages = filelength(fileno(file)) / kBytesPerPage > kMaxPages;

  int line_number = 0;
  int32_t text_bytes = 0;
  uint16_t image_sum = 0;
  bool previous_ended = true;
  memset(check_line, kUnread, sizeof check_line);
  for (;;) {
    if (fgets(check_line, kLineReadLimit, file) == nullptr) break;
    ++line_number;
    // Only the last line may lack its line feed (fgets gives a piece
    // without one only at the end of the file or at its limit).
    if (!previous_ended) {
      problem->line = line_number - 1;
      problem->reason = "not a hex digit";
      break;
    }
    int length = static_cast<int>(strlen(check_line));
    bool ended = false;
    uint16_t payload_sum = 0;
    const char* reason = line_problem(line_number, length, &ended, &payload_sum);
    // The first line whose text reaches past what the page count can hold.
    text_bytes += length;
    if (reason == nullptr && too_many_pages &&
        text_bytes >= (kMaxPages + 1) * int32_t{kBytesPerPage})
      reason = "too many pages";
    if (reason != nullptr) {
      problem->line = line_number;
      problem->reason = reason;
      break;
    }
    if (line_number > kMinLines) image_sum = static_cast<uint16_t>(image_sum + payload_sum);
    previous_ended = ended;
    memset(check_line, kUnread, static_cast<size_t>(length) + 1);
  }

  if (problem->reason == nullptr) {
    // Old editors pad a file with 0x1A bytes; any text after the first one
    // would be lost to the text stream, so it is refused, not ignored.
    int next_line = previous_ended ? line_number + 1 : line_number;
    if (text_after_end_mark(file)) {
      problem->line = next_line;
      problem->reason = "end-of-file mark before the end";
    } else if (line_number < kMinLines) {
      problem->line = line_number + 1;
      problem->reason = "missing line";
    } else if (line_number == kMinLines) {
      problem->line = line_number + 1;
      problem->reason = "missing page line";
    } else if (too_many_pages) {
      // Line ends or padding the text stream drops made the file that long.
      problem->line = line_number;
      problem->reason = "too many pages";
    }
  }
  fclose(file);
  if (problem->reason == nullptr && image_checksum != nullptr) *image_checksum = image_sum;
  return problem->reason == nullptr;
}

}  // namespace vulm
