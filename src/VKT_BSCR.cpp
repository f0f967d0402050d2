// SPDX-License-Identifier: GPL-2.0-or-later
// VKT_BSCR: the boxed screens, the diagnostic layout and its status texts,
// all drawn through the console on top of whatever the screen holds.
#include "VKT_BSCR.h"

#include "VKT_BFL1.h"
#include "VKT_BPRT.h"
#include "platform/platform.h"

namespace vulm {
namespace {

enum {
  // A Line holds at most 81 characters, since the last byte is kept for the NUL; a full 80-column
  // row fits with one cell to spare.
  kLineSize = 82,  // one screen row of text and its NUL, with room to spare
};

// CP437 frame characters.
const char kDoubleTopLeft = '\xC9';
const char kDoubleTopRight = '\xBB';
const char kDoubleBottomLeft = '\xC8';
const char kDoubleBottomRight = '\xBC';
const char kDoubleHorizontal = '\xCD';
const char kDoubleVertical = '\xBA';
const char kTopLeft = '\xDA';
const char kTopRight = '\xBF';
const char kBottomLeft = '\xC0';
const char kBottomRight = '\xD9';
const char kHorizontal = '\xC4';
const char kVertical = '\xB3';
const char kLeftTee = '\xC3';
const char kRightTee = '\xB4';
const char kTopTee = '\xC2';
const char kBottomTee = '\xC1';
const char kCross = '\xC5';

const char kTitle[] = "Flash vulm utility ver 1.06";

// One line of a screen, put together piece by piece and printed as one text.
class Line {
 public:
  Line() { text_[0] = '\0'; }
  // Appends count copies of c and returns the line itself, so calls can be chained. A zero or
  // negative count adds nothing, and whatever goes past the 81st character is dropped silently.
  // The NUL is rewritten after each call, so text() can be read at any point.
  Line& repeat(char c, int count) {
    for (int i = 0; i < count && length_ < kLineSize - 1; ++i) text_[length_++] = c;
    text_[length_] = '\0';
    return *this;
  }
  Line& put(char c) { return repeat(c, 1); }
  Line& put(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) put(*p);
    return *this;
  }
  Line& spaces(int count) { return repeat(' ', count); }
  // The pointer leads into this object, so it is good only while the Line lives. For a temporary
  // that is the end of the full expression, long enough for a cprintf call that takes it as an
  // argument.
  const char* text() const { return text_; }

 private:
  char text_[kLineSize];
  // Index of the terminating NUL, from 0 to kLineSize - 1.
  int length_ = 0;
};

// gotoxy ignores a position outside the 80 by 25 screen, and the text then lands wherever the
// cursor was. Text written into column 80 wraps to the next row, and on row 25 it scrolls the
// screen.
void print_at(int column, int row, const char* text) {
  gotoxy(column, row);
  // Passing the text as an argument keeps a percent sign in it from being taken as a format.
  cprintf("%s", text);
}

void print_at(int column, int row, const Line& line) {
  print_at(column, row, line.text());
}

// The two corners count towards width: 56 gives a corner, 54 bars and a corner.
Line double_edge(int width, char left, char right) {
  return Line().put(left).repeat(kDoubleHorizontal, width - 2).put(right);
}

// A double box of this width at this column from row first to row last.
// middles[i], when given, is the middle of row first + 1 + i; other middles
// are blank.
void double_box(int column, int first, int last, int width, const Line* const* middles = nullptr,
                int middle_count = 0) {
  print_at(column, first, double_edge(width, kDoubleTopLeft, kDoubleTopRight));
  for (int row = first + 1; row < last; ++row) {
    int index = row - first - 1;
    Line line;
    line.put(kDoubleVertical);
    // Middles are neither padded nor clipped to the box: each must be exactly width - 2
    // characters, or the right edge of its row moves out of line. In a box from row 3 to row 6,
    // middles[0] goes on row 4 and middles[1] on row 5.
    if (index < middle_count && middles[index] != nullptr)
      line.put(middles[index]->text());
    else
      line.spaces(width - 2);
    line.put(kDoubleVertical);
    print_at(column, row, line);
  }
  print_at(column, last, double_edge(width, kDoubleBottomLeft, kDoubleBottomRight));
}

}  // namespace

void draw_double_box(int column, int first, int last, int width, const char* middle) {
  Line text;
  text.put(middle != nullptr ? middle : "");
  const Line* middles[] = {&text};
  // With no middle the count is 0, so double_box fills the row with blanks instead of printing the
  // empty Line, which would put the right edge directly beside the left.
  double_box(column, first, last, width, middles, middle != nullptr ? 1 : 0);
}

// Prints at most 81 spaces, the limit of a Line.
void print_spaces(int count) {
  cprintf("%s", Line().spaces(count).text());
}

// Prints the title in black on light grey, then leaves yellow on blue in force. The boxes drawn
// after it rely on those colours and do not set their own.
void title_line() {
  textcolor(kBlack);
  textbackground(kLightGrey);
  print_at(26, 1, kTitle);
  textcolor(kYellow);
  textbackground(kBlueBackground);
}

void Ta_prinf(int8_t X_loc, int8_t Y_loc, const char* Str, uint8_t TColor) {
  // With Print_Debug_Msg at 0 the call does nothing at all: colour and cursor stay as they were.
  // Otherwise TColor remains in force afterwards, on the background already set.
  if (Print_Debug_Msg == 0) return;
  textcolor(TColor);
  gotoxy(X_loc, Y_loc);
  cprintf("%s", Str);
}

void Check_device_box() {
  title_line();
  // 14 spaces, 23 characters of text and 17 spaces make the 54 that a box of width 56 needs
  // inside.
  const Line heading = Line().spaces(14).put("Detecting ATAPI devices").spaces(17);
  const Line* top_middles[] = {&heading};
  double_box(14, 3, 5, 56, top_middles, 1);

  // Rows 10 to 17 stay blank for the lines of the eight positions.
  const Line exit_hint = Line().spaces(1).put("(Esc) to Exit").spaces(40);
  // Entry 8 belongs to row 9 + 1 + 8 = 18, the last one inside the box; the eight null entries
  // before it are rows 10 to 17.
  const Line* lower_middles[] = {nullptr, nullptr, nullptr, nullptr,   nullptr,
                                 nullptr, nullptr, nullptr, &exit_hint};
  double_box(14, 9, 19, 56, lower_middles, 9);

  // Overprints the Esc of the hint in red. The box starts at column 14, so its text starts at 15;
  // one space and the bracket put the E at 17. Changing the hint's spacing means changing this
  // column too.
  gotoxy(17, 18);
  textcolor(kRed);
  cprintf("%s", "Esc");
  textcolor(kYellow);
}

void MakeSure_SCR() {
  title_line();
  const Line question =
      Line().spaces(6).put("Are you Sure you want to upgrade the drive ?").spaces(4);
  const Line answers =
      Line().spaces(11).put("Y = Yes").spaces(4).put("Any other key to exit").spaces(11);
  const Line* middles[] = {&question, &answers};
  double_box(14, 3, 6, 56, middles, 2);

  textcolor(kRed);
  // Recolours the Y of the answers: text starts at column 15 and 11 spaces come first, giving
  // column 26, on the box's second inner row, 3 + 2 = 5.
  print_at(26, 5, "Y");
  textcolor(kYellow);
}

void Check_comm_box() {
  title_line();
  // The line feed only moves the cursor down a row.
  print_at(8, 5, "Checking PC <-> CD communication . Please wait! (about 5 seconds)\n");
  // Frames the activity bar that DirectPrint draws from the interrupt routine. Its zero-based
  // column 9 and row 9 are column 10 and row 10 here, and its 64 cells end at column 73, inside
  // the frame's inner columns 9 to 74.
  double_box(8, 9, 11, 68);
  // The box around panel::kLinkCounter, drawn under the same flag that lets Ta_prinf write.
  if (Print_Debug_Msg != 0) double_box(8, 14, 16, 19);
}

// The frames here and the cells in namespace panel must agree, because the phases write into these
// boxes by fixed position. Each group of boxes spans columns 1 to 67. Only the text colour is set,
// so the background is the caller's.
void UserScreen() {
  textcolor(kYellow);
  const Line panel_rule = Line().repeat(kHorizontal, 18);

  // Two small panels side by side. The first line goes where the clearing
  // left the cursor.
  cprintf("%s", Line()
                    .put(kTopLeft)
                    .put(panel_rule.text())
                    .put(kTopRight)
                    .spaces(27)
                    .put(kTopLeft)
                    .put(panel_rule.text())
                    .put(kTopRight)
                    .text());
  // Each panel is 20 columns wide with a gap of 27, so the second starts at column 48 and its
  // inside runs from 49 to 66.
  print_at(1, 2,
           Line()
               .put(kVertical)
               .put(" Commands from PC ")
               .put(kVertical)
               .spaces(27)
               .put(kVertical)
               .put(" Commands from CD ")
               .put(kVertical));
  print_at(1, 3,
           Line()
               .put(kLeftTee)
               .put(panel_rule.text())
               .put(kRightTee)
               .spaces(27)
               .put(kLeftTee)
               .put(panel_rule.text())
               .put(kRightTee));
  print_at(1, 4,
           Line().put(kVertical).spaces(18).put(kVertical).spaces(27).put(kVertical).spaces(18).put(
               kVertical));
  print_at(1, 5,
           Line()
               .put(kBottomLeft)
               .put(panel_rule.text())
               .put(kBottomRight)
               .spaces(27)
               .put(kBottomLeft)
               .put(panel_rule.text())
               .put(kBottomRight));

  // Error messages and Status.
  print_at(1, 8,
           Line()
               .put(kTopLeft)
               .repeat(kHorizontal, 46)
               .put(kTopTee)
               .repeat(kHorizontal, 18)
               .put(kTopRight));
  print_at(1, 9,
           Line()
               .put(kVertical)
               .spaces(14)
               .put("Error messages")
               .spaces(18)
               .put(kVertical)
               .spaces(6)
               .put("Status")
               .spaces(6)
               .put(kVertical));
  print_at(1, 10,
           Line()
               .put(kLeftTee)
               .repeat(kHorizontal, 46)
               .put(kCross)
               .repeat(kHorizontal, 18)
               .put(kRightTee));
  print_at(1, 11, Line().put(kVertical).spaces(46).put(kVertical).spaces(18).put(kVertical));
  print_at(1, 12,
           Line()
               .put(kBottomLeft)
               .repeat(kHorizontal, 46)
               .put(kBottomTee)
               .repeat(kHorizontal, 18)
               .put(kBottomRight));

  // The five-cell table: its left two cells, then the other three.
  print_at(1, 18,
           Line()
               .put(kTopLeft)
               .repeat(kHorizontal, 11)
               .put(kTopTee)
               .repeat(kHorizontal, 12)
               .put(kTopTee));
  print_at(1, 19,
           Line()
               .put(kVertical)
               .spaces(4)
               .put("Data")
               .spaces(3)
               .put(kVertical)
               .spaces(3)
               .put("Index")
               .spaces(4)
               .put(kVertical));
  print_at(
      1, 20,
      Line().put(kLeftTee).repeat(kHorizontal, 11).put(kCross).repeat(kHorizontal, 12).put(kCross));
  print_at(1, 21, Line().put(kVertical).spaces(11).put(kVertical).spaces(12).put(kVertical));
  print_at(1, 22,
           Line()
               .put(kBottomLeft)
               .repeat(kHorizontal, 11)
               .put(kBottomTee)
               .repeat(kHorizontal, 12)
               .put(kBottomTee));
  // Continues the left part, whose last character is the divider at column 26, so these rows have
  // no left edge of their own. The dividers fall at columns 40 and 53 and the right edge at 67.
  print_at(27, 18,
           Line()
               .repeat(kHorizontal, 13)
               .put(kTopTee)
               .repeat(kHorizontal, 12)
               .put(kTopTee)
               .repeat(kHorizontal, 13)
               .put(kTopRight));
  print_at(27, 19,
           Line()
               .put(" Page Number ")
               .put(kVertical)
               .put(" Check Sum  ")
               .put(kVertical)
               .put("Total Chk Sum")
               .put(kVertical));
  print_at(27, 20,
           Line()
               .repeat(kHorizontal, 13)
               .put(kCross)
               .repeat(kHorizontal, 12)
               .put(kCross)
               .repeat(kHorizontal, 13)
               .put(kRightTee));
  print_at(27, 21,
           Line().spaces(13).put(kVertical).spaces(12).put(kVertical).spaces(13).put(kVertical));
  print_at(27, 22,
           Line()
               .repeat(kHorizontal, 13)
               .put(kBottomTee)
               .repeat(kHorizontal, 12)
               .put(kBottomTee)
               .repeat(kHorizontal, 13)
               .put(kBottomRight));
}

void DoneProg_SCR() {
  // Writes through vptr, so init_dprint must have run first. It fills the screen without moving
  // the console's cursor or changing its colours.
  NewScreen_PRT();
  title_line();
  const Line message =
      Line().spaces(6).put("Done Programming").spaces(10).put("please REBOOT PC").spaces(6);
  const Line* middles[] = {&message};
  double_box(14, 3, 5, 56, middles, 1);
  // A key without a character gives 0 here and leaves its scan code for the next getch call.
  getch();  // any key will do
}

void draw_not_drive() {
  NewScreen_PRT();
  title_line();
  draw_double_box(24, 4, 7, 32);
  // Red stays in force on return, unlike the other boxed screens, which go back to yellow.
  textcolor(kRed);
  print_at(30, 5, "Not a TALMERO drive");
  print_at(29, 6, "Press any key to exit");
}

void drive_error_box(const char* text) {
  // The colours are set below because this box is drawn without title_line, over whichever layout
  // is showing.
  enum { kColumn = 13, kTop = 13, kWidth = 56, kInner = kWidth - 2 };
  textbackground(kBlueBackground);
  textcolor(kYellow);
  double_box(kColumn, kTop, kTop + 2, kWidth);

  Line shown;
  // Text beyond the 54 inner columns is cut, so the right edge stays intact; text must not be
  // null.
  for (int i = 0; text[i] != '\0' && i < kInner; ++i) shown.put(text[i]);
  int length = static_cast<int>(strlen(shown.text()));
  textcolor(kRed);
  // A 20-character text starts at 14 + 34 / 2 = 31. With an odd length the division rounds down
  // and the spare blank falls on the right.
  print_at(kColumn + 1 + (kInner - length) / 2, kTop + 1, shown);
  textcolor(kYellow);
  // DOS prints its prompt at the cursor: keep it off the box.
  gotoxy(1, kTop + 3);
}

}  // namespace vulm
