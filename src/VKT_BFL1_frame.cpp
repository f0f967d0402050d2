// Placeholder: frames and the checksum pre-pass arrive with their own change.
#include "VKT_BFL1.h"

namespace vulm {

unsigned char BinBuf[kBinBufSize];
char HeaderBuf[kLineBufSize];
char FooterBuf0[kLineBufSize];
char FooterBuf1[kLineBufSize];
char LineBuf[kLineBufSize];
uint16_t TotalDataCHKSUM;
int16_t ChkSumCnv_M;
int16_t Flag_M;

void Reset_Frames() { TotalDataCHKSUM = 0; }
void InsertCommand(char*, int8_t) {}
void InsertCheckSum(char*) {}
void ConvertHEX_2_BIN(const char*) {}
uint16_t Payload_Sum(const char*) { return 0; }
void Checksum_PrePass() {}

}  // namespace vulm
