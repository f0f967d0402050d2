// VKT_BSCR: the boxed screens, the diagnostic layout and its status texts.
#pragma once

#include <stdint.h>

namespace vulm {

// The PC text colours the screens use; as a background only the low three
// bits count, so kBlueBackground (9) shows as blue.
enum Colour : uint8_t {
  kBlack = 0,
  kRed = 4,
  kLightGrey = 7,
  kBlueBackground = 9,
  kYellow = 14,
  kWhite = 15,
  kBlinkingBlue = 0x81,
  kBlinkingGreen = 0x82,
};

void title_line();  // the title every boxed screen starts with
void Ta_prinf(int8_t X_loc, int8_t Y_loc, const char* Str, uint8_t TColor);
void Check_device_box();
void MakeSure_SCR();
void Check_comm_box();
void UserScreen();
void DoneProg_SCR();
// The drawing of the not-a-drive screen (the key wait and exit are the caller's).
void draw_not_drive();
// A drive error in a box below the progress bar, free in both layouts: the
// text centred in red on the blue of the screens.
void drive_error_box(const char* text);

}  // namespace vulm
