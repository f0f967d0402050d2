// The firmware file check: every line of the file read as the programming
// loop will read it (DOS text rules, fgets with the run's limit), held
// against what a frame needs. A file that passes gives frames whose bytes
// are exactly the file's hex digits and that fit BinBuf.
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
};

// One read of the file; a static buffer, so the check needs no stack room.
char check_line[kLineBufSize];
// What the buffer holds before each read. fgets ends what it read with a
// zero, so any other byte after the text's end shows that the line itself
// held a zero byte (which would end the line early for the frame build).
const char kUnread = 0x01;

bool is_hex_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10 || static_cast<unsigned char>(c - 'A') < 6;
}

const char* character_problem(char c) {
  if (is_hex_digit(c)) return nullptr;
  return c >= 'a' && c <= 'f' ? "lowercase digit" : "not a hex digit";
}

// What is wrong with one piece returned by fgets, or nullptr. length is the
// text's length up to its first zero byte.
const char* line_problem(int line_number, int length, bool* ends_with_line_feed) {
  *ends_with_line_feed = length > 0 && check_line[length - 1] == '\n';
  int digits = *ends_with_line_feed ? length - 1 : length;
  for (int i = 0; i < digits; ++i)
    if (!is_hex_digit(check_line[i])) return character_problem(check_line[i]);
  for (int i = length + 1; i < kLineReadLimit; ++i)
    if (check_line[i] != kUnread) return "not a hex digit";  // a zero byte in the line
  // fgets stops at the limit: a piece that full without a line feed is the
  // start of a longer line.
  if (digits > kMaxDigits || (!*ends_with_line_feed && length == kLineReadLimit - 1))
    return "line too long";
  if (digits % 2 != 0) return "odd number of digits";
  if (digits < kMinDigits) return "line too short";
  if (line_number == kChecksumLine && digits < kChecksumLineDigits) return "line too short";
  return nullptr;
}

}  // namespace

bool check_firmware_file(const char* name, FirmwareProblem* problem) {
  problem->line = 0;
  problem->reason = nullptr;
  TextFile* file = fopen(name, "rt");
  if (file == nullptr) {
    problem->reason = "cannot be opened";
    return false;
  }

  int line_number = 0;
  bool previous_ended = true;
  for (;;) {
    memset(check_line, kUnread, sizeof check_line);
    if (fgets(check_line, kLineReadLimit, file) == nullptr) break;
    ++line_number;
    // Only the last line may lack its line feed (fgets gives a piece
    // without one only at the end of the file or at its limit).
    if (!previous_ended) {
      problem->line = line_number - 1;
      problem->reason = "not a hex digit";
      break;
    }
    bool ended = false;
    const char* reason = line_problem(line_number, static_cast<int>(strlen(check_line)), &ended);
    if (reason != nullptr) {
      problem->line = line_number;
      problem->reason = reason;
      break;
    }
    previous_ended = ended;
  }
  fclose(file);

  if (problem->reason == nullptr && line_number < kMinLines) {
    problem->line = line_number + 1;
    problem->reason = "missing line";
  }
  return problem->reason == nullptr;
}

}  // namespace vulm
