// SPDX-License-Identifier: GPL-2.0-or-later
// VKT_BPRT: the direct video writer. Cells are stored straight into text
// memory; only the BIOS data area and the cells are touched, so it may run
// inside the interrupt routine.
#include "VKT_BPRT.h"

#include "colours.h"
#include "platform/platform.h"

namespace vulm {

VP vptr;

namespace {

enum {
  kRowBytes = 160,  // 80 cells of 2 bytes, whatever the video mode
  kCellBytes = 2,
  kBandWidth = 80,
  kActivityBarWidth = 64,
  kActivityBarColumn = 9,
  kActivityBarRow = 9,
  kMonoCrtcPort = 0x3B4,
};

const uint16_t kBiosDataSegment = 0x40;
const uint16_t kCrtcPortWord = 0x63;
const uint16_t kPageOffsetWord = 0x4E;
const uint16_t kMonoSegment = 0xB000;
const uint16_t kColorSegment = 0xB800;

const char kFullBlock = '\xDB';
const char kDarkShade = '\xB2';

// A run of one character, NUL-ended, built when the program is compiled.
template <int N>
struct RepeatedText {
  char text[N + 1];
  constexpr explicit RepeatedText(char c) : text() {
    for (int i = 0; i < N; ++i) text[i] = c;
    text[N] = '\0';
  }
};

constexpr RepeatedText<kBandWidth> kBlockBand(kFullBlock);
constexpr RepeatedText<kBandWidth> kShadeBand(kDarkShade);
constexpr RepeatedText<kActivityBarWidth> kActivityBar(kFullBlock);

struct Band {
  uint8_t first_row;
  uint8_t last_row;
  const char* text;
  uint8_t attribute;
};

const Band kBands[] = {
    {0, 0, kBlockBand.text, attribute_of(kLightGrey, kBlack)},
    {1, 6, kBlockBand.text, attribute_of(kBlue, kBlack)},
    {7, 24, kShadeBand.text, attribute_of(kLightBlue, kBlack)},  // shaded field
};

// The attribute the activity bar was last drawn with: 0 or 2.
int16_t LastColor;

}  // namespace

void VKT_BPRT_Start() {
  vptr = VP{0, 0};
  LastColor = 0;
}

void init_dprint() {
  if (peek(kBiosDataSegment, kCrtcPortWord) == kMonoCrtcPort)
    vptr = VP{kMonoSegment, 0};
  else
    vptr = VP{kColorSegment, 0};
}

void dprint(uint8_t column, uint8_t scrow, uint8_t dcolr, const char* string) {
  // 16-bit arithmetic on the offset: it wraps within the segment, as a far
  // pointer does.
  uint16_t offset = static_cast<uint16_t>(vptr.offset + peek(kBiosDataSegment, kPageOffsetWord) +
                                          scrow * kRowBytes + column * kCellBytes);
  for (const char* p = string; *p != '\0'; ++p) {
    poke_cell(vptr.segment, offset, static_cast<uint8_t>(*p), dcolr);
    offset = static_cast<uint16_t>(offset + kCellBytes);
  }
}

void NewScreen_PRT() {
  for (const Band& band : kBands)
    for (int row = band.first_row; row <= band.last_row; ++row)
      dprint(0, static_cast<uint8_t>(row), band.attribute, band.text);
}

void DirectPrint() {
  if (LastColor == 0) {
    dprint(kActivityBarColumn, kActivityBarRow, attribute_of(kGreen, kBlack), kActivityBar.text);
    LastColor = 2;
  } else {
    dprint(kActivityBarColumn, kActivityBarRow, attribute_of(kBlack, kBlack), kActivityBar.text);
    LastColor = 0;
  }
}

}  // namespace vulm
