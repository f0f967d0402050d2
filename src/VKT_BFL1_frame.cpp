// Frames: the hex text of a line turned into the bytes sent to the drive,
// with the frame checksum in its last two bytes; the payload sum of a line
// and the pre-pass that adds it up into the image checksum.
//
// Both sums are 16-bit word sums, big-endian: an even-numbered byte is a high
// half, and an odd count leaves a last byte that is a high half on its own.
// Nothing is validated here (the firmware file check does that before any
// port is touched); malformed text gives the bytes the digit rule computes.
#include "VKT_BFL1.h"
#include "exit_status.h"

namespace vulm {

unsigned char BinBuf[kBinBufSize];
char HeaderBuf[kLineBufSize];
char FooterBuf0[kLineBufSize];
char FooterBuf1[kLineBufSize];
char LineBuf[kLineBufSize];
uint16_t TotalDataCHKSUM;
bool image_sum_known;
uint16_t known_image_sum;
int16_t ChkSumCnv_M;
int16_t Flag_M;

namespace {

enum {
  kCommandPosition = 7,         // the low half of byte 3
  kImageChecksumPosition = 36,  // bytes 18-19 of the checksum frame
  kImageChecksumDigits = 4,
  kPayloadStart = 10,  // bytes 0-9 are the frame header
};

// A decimal digit counts as its code minus 48, every other character as its
// code minus 55 ('A' to 'F' give 10 to 15, 'a' 42, a line feed -45), kept in
// 8 bits as a signed value.
// Looked up, so that converting a line takes no branch on its digits.
struct DigitTable {
  int8_t value[256];
};
constexpr DigitTable Make_Digit_Table() {
  DigitTable t{};
  for (int i = 0; i < 256; ++i) {
    int code = static_cast<int8_t>(i);  // char is signed on both targets
    int value = (code >= '0' && code <= '9') ? code - 48 : code - 55;
    t.value[i] = static_cast<int8_t>(static_cast<uint8_t>(value & 0xFF));
  }
  return t;
}
constexpr DigitTable kDigits = Make_Digit_Table();

int8_t Digit_Value(char c) {
  return kDigits.value[static_cast<unsigned char>(c)];
}

// The byte of a digit pair by the digit rule.
unsigned Byte_Value(const char* pair) {
  return static_cast<unsigned>(Digit_Value(pair[0]) * 16 + Digit_Value(pair[1])) & 0xFFu;
}

}  // namespace

void Reset_Frames() {
  memset(BinBuf, 0, sizeof BinBuf);
  HeaderBuf[0] = FooterBuf0[0] = FooterBuf1[0] = LineBuf[0] = '\0';
  TotalDataCHKSUM = 0;
  image_sum_known = false;
  known_image_sum = 0;
  ChkSumCnv_M = 0;
  Flag_M = 0;
}

void InsertCommand(char* DataBuf, int8_t Command) {
  // A text that ends before the command digit is left as it is: writing
  // there would move its terminator and lengthen it with stale characters.
  for (int i = 0; i <= kCommandPosition; ++i)
    if (DataBuf[i] == '\0') return;
  DataBuf[kCommandPosition] = static_cast<char>('0' + Command);
}

void InsertCheckSum(char* FooterBuf) {
  // Same reason: a line 2 too short for the checksum's place is not
  // lengthened (the firmware file check refuses such a file before).
  for (int i = 0; i < kImageChecksumPosition + kImageChecksumDigits; ++i)
    if (FooterBuf[i] == '\0') return;

  char hex[8];
  itoa(TotalDataCHKSUM, hex, 16);  // lower case, no leading zeros
  char digits[kImageChecksumDigits + 1];
  int length = static_cast<int>(strlen(hex));
  int pad = kImageChecksumDigits - length;
  for (int i = 0; i < kImageChecksumDigits; ++i) digits[i] = i < pad ? '0' : hex[i - pad];
  digits[kImageChecksumDigits] = '\0';
  for (int i = 0; i < kImageChecksumDigits; ++i)
    FooterBuf[kImageChecksumPosition + i] = static_cast<char>(toupper(digits[i]));
}

void ConvertHEX_2_BIN(const char* LineBufOrg) {
  int LineLen = static_cast<int>(strlen(LineBufOrg));
  int n = LineLen / 2;
  // A text longer than BinBuf builds only the bytes that fit; its checksum
  // slot lies beyond them, so no checksum is written (the exchange refuses to
  // send past BinBuf's end). A text of fewer than four characters has no room
  // for a checksum either: it yields its bytes and nothing else.
  bool fits = n <= kBinBufSize;
  int built = fits ? n : static_cast<int>(kBinBufSize);

  // A word (two bytes) a turn; a last odd byte is a high half.
  unsigned ChkSumCnv = 0;
  int k = 0;
  for (; k + 2 <= built; k += 2) {
    unsigned high = Byte_Value(LineBufOrg + 2 * k), low = Byte_Value(LineBufOrg + 2 * k + 2);
    BinBuf[k] = static_cast<unsigned char>(high);
    BinBuf[k + 1] = static_cast<unsigned char>(low);
    ChkSumCnv += high << 8 | low;
  }
  if (k < built) {
    unsigned high = Byte_Value(LineBufOrg + 2 * k);
    BinBuf[k] = static_cast<unsigned char>(high);
    ChkSumCnv += high << 8;
  }
  if (!fits || n < 2) return;
  BinBuf[n - 2] = static_cast<unsigned char>(ChkSumCnv >> 8 & 0xFF);
  BinBuf[n - 1] = static_cast<unsigned char>(ChkSumCnv & 0xFF);
}

uint16_t Payload_Sum(const char* Line) {
  int LineLen_M = static_cast<int>(strlen(Line));
  int count = LineLen_M / 2 - kPayloadStart;
  ChkSumCnv_M = 0;
  Flag_M = 0;
  for (int k = 0; k < count; ++k) {
    const char* pair = Line + 2 * (kPayloadStart + k);
    // Each digit value is a signed 8-bit number; the pair is not reduced to
    // a byte, so a character outside the hex digits adds up to 16 bits here.
    int16_t TmpSum_M = static_cast<int16_t>(Digit_Value(pair[0]) * 16 + Digit_Value(pair[1]));
    uint16_t part = Flag_M == 0 ? static_cast<uint16_t>(static_cast<uint16_t>(TmpSum_M) << 8)
                                : static_cast<uint16_t>(TmpSum_M);
    ChkSumCnv_M = static_cast<int16_t>(static_cast<uint16_t>(ChkSumCnv_M) + part);
    Flag_M = Flag_M == 0 ? 1 : 0;
  }
  return static_cast<uint16_t>(ChkSumCnv_M);
}

void Checksum_PrePass() {
  SourceFile = fopen(FirmwareName, "rt");
  if (SourceFile == nullptr) {
    printf("\nError opening the source file - will exit to DOS");
    getch();
    exit(kExitFirmwareFile);
  }
  // A line the file does not have reads as an empty text, never as what the
  // buffer held before (the file check refuses such a file anyway).
  char* const special[] = {HeaderBuf, FooterBuf0, FooterBuf1};
  for (char* buffer : special) {
    buffer[0] = '\0';
    fgets(buffer, kLineReadLimit, SourceFile);
  }
  // The file's bytes are those the check read (the virtual PC keeps them as
  // first opened; DOS runs nothing else meanwhile), so its sum stands.
  if (image_sum_known)
    TotalDataCHKSUM = known_image_sum;
  else
    while (fgets(LineBuf, kLineReadLimit, SourceFile) != nullptr)
      TotalDataCHKSUM = static_cast<uint16_t>(TotalDataCHKSUM + Payload_Sum(LineBuf));
  fseek(SourceFile, 0, kSeekStart);
}

}  // namespace vulm
