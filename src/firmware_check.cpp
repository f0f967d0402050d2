// SPDX-License-Identifier: GPL-2.0-or-later
// The firmware file check: every line of the file read as the programming
// loop will read it (DOS text rules, fgets with the run's limit), held
// against what a frame needs. A file that passes gives frames whose bytes
// are exactly the file's hex digits, that fit BinBuf, whose length word
// (bytes 8-9, the length the drive reads) is their length and whose
// checksum slot (the last four digits) is 0000, and at least one page; its
// page count fits NumOfPages.
//
// The digits are checked a word at a time in one pass with no branch on
// their values (upper_hex), which also yields each line's payload sum: the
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

// Digit classes, for the first bad character of a refused line.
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

// What is wrong with one piece fgets returns, or nullptr: digits characters
// at line, then a line feed when ends_with_line_feed; stored bytes in all, of
// which length come before the first zero byte. payload_sum receives the
// piece's payload sum when nothing is.
const char* line_problem(int line_number, const char* line, int digits, bool ends_with_line_feed,
                         int stored, int length, uint16_t* payload_sum) {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(line);

  // The header's digits and the payload's apart, so that the payload's word
  // sum comes out of the same pass; only a refused line is looked at again,
  // for its first bad character.
  int header = digits < kPayloadDigit ? digits : kPayloadDigit;
  if (!upper_hex(line, header, nullptr) ||
      !upper_hex(line + header, digits - header, payload_sum)) {
    for (int i = 0;; ++i)
      if (kTables.kind[text[i]] != kHex)
        return kTables.kind[text[i]] == kLower ? "lowercase digit" : "not a hex digit";
  }
  if (stored != length) return "not a hex digit";  // a zero byte in the line
  // fgets stops at the limit: a piece that full without a line feed is the
  // start of a longer line.
  if (digits > kMaxDigits || (!ends_with_line_feed && length == kLineReadLimit - 1))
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
  for (;;) {
    // Nearly every line is plain text and is checked where it lies in the
    // stream; any other is read as fgets reads it.
    int digits = 0;
    const char* line = read_plain_line(file, kLineReadLimit, &digits);
    int length = digits + 1, stored = length;
    bool ended = true;
    if (line == nullptr) {
      stored = read_line(check_line, kLineReadLimit, file, &length);
      if (stored == 0) break;
      line = check_line;
      ended = length > 0 && check_line[length - 1] == '\n';
      digits = ended ? length - 1 : length;
    }
    ++line_number;
    // Only the last line may lack its line feed (fgets gives a piece
    // without one only at the end of the file or at its limit).
    if (!previous_ended) {
      problem->line = line_number - 1;
      problem->reason = "not a hex digit";
      break;
    }
    uint16_t payload_sum = 0;
    const char* reason =
        line_problem(line_number, line, digits, ended, stored, length, &payload_sum);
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
