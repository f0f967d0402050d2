// Placeholder: the byte exchange arrives with the drive protocol.
#include "VKT_BFL1.h"
#include "exit_status.h"

namespace vulm {

int16_t DataCount;
int8_t CD_data;

void Reset_Exchange() {
  DataCount = 0;
  CD_data = 0;
}
void Open_Phase() {}
void ExchangeBytePair(bool) {}
void NotDrive_SCR() { exit(kExitNotDrive); }

}  // namespace vulm
