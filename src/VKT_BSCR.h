// VKT_BSCR: the boxed screens, the diagnostic layout and its status texts.
#pragma once

#include <stdint.h>

namespace vulm {

void Title_Line();  // the title every boxed screen starts with
void Ta_prinf(int8_t X_loc, int8_t Y_loc, const char* Str, uint8_t TColor);
void Check_device_box();
void MakeSure_SCR();
void Check_comm_box();
void UserScreen();
void DoneProg_SCR();
// The drawing of the not-a-drive screen (the key wait and exit are the caller's).
void NotDrive_Draw();

}  // namespace vulm
