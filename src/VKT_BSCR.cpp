// Placeholder: the screens arrive with their own change.
#include "VKT_BSCR.h"

namespace vulm {

void Title_Line() {}
void Ta_prinf(int8_t, int8_t, const char*, uint8_t) {}
void Check_device_box() {}
void MakeSure_SCR() {}
void Check_comm_box() {}
void UserScreen() {}
void DoneProg_SCR() {}
void NotDrive_Draw() {}

}  // namespace vulm
