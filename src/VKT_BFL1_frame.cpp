// SPDX-License-Identifier: GPL-2.0-or-later
// Frames: the hex text of a line turned into the bytes sent to the drive,
// with the frame checksum in its last two bytes, and the pre-pass that adds
// the payload sums (VKT_BFL1_sum.cpp) up into the image checksum.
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

namespace {

enum {
  kCommandPosition = 7,         // the low half of byte 3
  kImageChecksumPosition = 36,  // bytes 18-19 of the checksum frame
  kImageChecksumDigits = 4,
};

}  // namespace

void reset_frames() {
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
  ConvertHEX_2_BIN(LineBufOrg, static_cast<int>(strlen(LineBufOrg)));
}

void ConvertHEX_2_BIN(const char* LineBufOrg, int LineLen) {
  int n = LineLen / 2;
  // A text longer than BinBuf builds only the bytes that fit; its checksum
  // slot lies beyond them, so no checksum is written (the exchange refuses to
  // send past BinBuf's end). A text of fewer than four characters has no room
  // for a checksum either: it yields its bytes and nothing else.
  bool fits = n <= kBinBufSize;
  int built = fits ? n : static_cast<int>(kBinBufSize);
  // A word (two bytes) at a time; a last odd byte is a high half.
  unsigned ChkSumCnv = decode_pairs(LineBufOrg, built, BinBuf, kDigitTable);
  if (!fits || n < 2) return;
  BinBuf[n - 2] = static_cast<unsigned char>(ChkSumCnv >> 8 & 0xFF);
  BinBuf[n - 1] = static_cast<unsigned char>(ChkSumCnv & 0xFF);
}

void ConvertHEX_2_BIN_with_command(const char* LineBufOrg, int LineLen, int8_t Command) {
  // InsertCommand leaves a text that ends before the command digit alone.
  if (LineLen <= kCommandPosition) return ConvertHEX_2_BIN(LineBufOrg, LineLen);
  int n = LineLen / 2;
  bool fits = n <= kBinBufSize;
  int built = fits ? n : static_cast<int>(kBinBufSize);
  unsigned ChkSumCnv = decode_pairs(LineBufOrg, built, BinBuf, kDigitTable);
  // Byte 3 is the digit before the command digit and the command digit;
  // its word's low half in the sum changes with it.
  const int kCommandByte = kCommandPosition / 2;
  unsigned byte = (kDigitTable.high[static_cast<unsigned char>(LineBufOrg[kCommandPosition - 1])] +
                   static_cast<uint8_t>(digit_value(static_cast<char>('0' + Command)))) &
                  0xFF;
  ChkSumCnv += byte - BinBuf[kCommandByte];
  BinBuf[kCommandByte] = static_cast<unsigned char>(byte);
  if (!fits || n < 2) return;
  BinBuf[n - 2] = static_cast<unsigned char>(ChkSumCnv >> 8 & 0xFF);
  BinBuf[n - 1] = static_cast<unsigned char>(ChkSumCnv & 0xFF);
}

void checksum_prepass() {
  SourceFile = fopen(firmware_name, "rt");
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
      TotalDataCHKSUM = static_cast<uint16_t>(TotalDataCHKSUM + payload_sum(LineBuf));
  fseek(SourceFile, 0, kSeekStart);
}

}  // namespace vulm
