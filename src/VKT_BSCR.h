// SPDX-License-Identifier: GPL-2.0-or-later
// VKT_BSCR: the boxed screens, the diagnostic layout and its status texts.
#pragma once

#include <stdint.h>

#include "colours.h"

namespace vulm {

void Ta_prinf(int8_t X_loc, int8_t Y_loc, const char* Str, uint8_t TColor);

// The cells of the diagnostic layout where the phases write, column and
// row as Ta_prinf and gotoxy take them.
struct PanelCell {
  int8_t column;
  int8_t row;
};
namespace panel {
inline constexpr PanelCell kPcCommand = {2, 4};      // "Commands from PC"
inline constexpr PanelCell kCdCommand = {50, 4};     // "Commands from CD"
inline constexpr PanelCell kErrorMessage = {5, 11};  // "Error messages"
inline constexpr PanelCell kStatus = {50, 11};       // "Status"
inline constexpr PanelCell kIdle = {56, 11};         // "Idle", inside the status cell
inline constexpr PanelCell kBelowStatus = {50, 13};  // the last text before the clearing
inline constexpr PanelCell kLinkCounter = {10, 15};  // the link check's small box
inline constexpr PanelCell kOldVersion = {1, 15};    // the version lines
inline constexpr PanelCell kNewVersion = {1, 16};
inline constexpr PanelCell kPageNumber = {33, 21};     // "Page Number"
inline constexpr PanelCell kTotalChecksum = {59, 21};  // "Total Chk Sum"
}  // namespace panel

// Ta_prinf at a cell of the diagnostic layout.
inline void print_in_panel(const PanelCell& cell, const char* text, uint8_t colour) {
  Ta_prinf(cell.column, cell.row, text, colour);
}

// The one box of every screen: a double-line frame (CP437) of this width
// at this column from row first to row last, drawn through the console in
// the colours in force. middle, when given, is the text of the row below
// the top (width - 2 characters); the other rows inside are blank.
void draw_double_box(int column, int first, int last, int width, const char* middle = nullptr);
// count spaces at the cursor, in the colours in force.
void print_spaces(int count);

void title_line();  // the title every boxed screen starts with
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
