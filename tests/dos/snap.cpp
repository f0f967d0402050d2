// SPDX-License-Identifier: GPL-2.0-or-later
// SNAP.COM: snapshots of the text screen while another program runs.
//   SNAP @MS [@MS ...]   stays resident on the timer interrupt and copies the
//                        screen (as SCRDUMP writes it: 4000 bytes of cells
//                        from B800:0000, or B000:0000 on a monochrome
//                        adapter, then the BIOS cursor's column and row) at
//                        each of the given times after SNAP started, up to 8
//                        times, at most 1000000 ms
//   SNAP SAVE            writes the snapshots taken so far to SNAP1.BIN,
//                        SNAP2.BIN, ... (nothing for one not yet taken)
// The resident copy is found through vector 65h, which points to its mark.
// Exit status 0; 1 for bad words or a failed write, 2 when SAVE finds no
// resident copy.
#include "dos.h"
#include "platform.h"
#include "resident.h"

namespace vulm {
namespace {

enum { kMaxSnaps = 8, kScreenBytes = 80 * 25 * 2, kSnapBytes = kScreenBytes + 2, kChunk = 500 };
enum : uint8_t { kFindVector = 0x65 };

// The resident copy's layout: the mark, then the count of snapshots taken,
// then the snapshots. The same program finds it at the same offsets.
struct Resident {
  char mark[8];
  volatile uint16_t taken;
  uint16_t wanted;
  uint32_t at_tick[kMaxSnaps];
  uint8_t screens[kMaxSnaps][kSnapBytes];
};

Resident state;
uint32_t ticks;
const char kMark[8] = {'V', 'U', 'L', 'M', 'S', 'N', 'A', 'P'};

void take(uint8_t* out) {
  uint16_t segment = peek(0x40, 0x63) == 0x3B4 ? 0xB000 : 0xB800;
  for (uint16_t i = 0; i < kScreenBytes; ++i) out[i] = peekb(segment, i);
  uint8_t page = peekb(0x40, 0x62);
  uint16_t cursor = peek(0x40, static_cast<uint16_t>(0x50 + page * 2));
  out[kScreenBytes] = static_cast<uint8_t>(cursor & 0xFF);
  out[kScreenBytes + 1] = static_cast<uint8_t>(cursor >> 8);
}

bool parse_time(const char* word, uint32_t& tick) {
  if (word[0] != '@' || word[1] == '\0') return false;
  uint32_t value = 0;
  for (const char* p = word + 1; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    if (value > resident::kMaxMs) return false;
  }
  tick = resident::ticks_of_ms(value);
  return true;
}

int save() {
  uint32_t where = resident::vector_at(kFindVector);
  uint16_t segment = static_cast<uint16_t>(where >> 16);
  uint16_t mark = static_cast<uint16_t>(where);
  for (int i = 0; i < 8; ++i)
    if (peekb(segment, static_cast<uint16_t>(mark + i)) != static_cast<uint8_t>(kMark[i])) {
      printf("SNAP: no resident copy\n");
      return 2;
    }
  uint16_t taken = peek(segment, static_cast<uint16_t>(mark + 8));
  for (uint16_t n = 0; n < taken && n < kMaxSnaps; ++n) {
    char name[] = "SNAP1.BIN";
    name[4] = static_cast<char>('1' + n);
    int handle = dos::create_file(name);
    if (handle < 0) return 1;
    uint16_t from =
        static_cast<uint16_t>(dos::offset_of(state.screens[n]) - dos::offset_of(&state) + mark);
    unsigned char chunk[kChunk];
    for (int start = 0; start < kSnapBytes; start += kChunk) {
      int count = kSnapBytes - start < kChunk ? kSnapBytes - start : kChunk;
      for (int i = 0; i < count; ++i)
        chunk[i] = peekb(segment, static_cast<uint16_t>(from + start + i));
      if (dos::write_file(handle, chunk, count) != count) return 1;
    }
    close(handle);
  }
  return 0;
}

bool is_save(const char* word) {
  const char kSave[] = "SAVE";
  for (int i = 0; i < 5; ++i)
    if (toupper(word[i]) != kSave[i]) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && is_save(argv[1])) return save();
  if (argc < 2 || argc - 1 > kMaxSnaps) {
    printf("SNAP: @MS [@MS ...] (up to %d) or SAVE\n", kMaxSnaps);
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    if (!parse_time(argv[i], state.at_tick[i - 1])) {
      printf("SNAP: bad time %s\n", argv[i]);
      return 1;
    }
  }
  for (int i = 0; i < 8; ++i) state.mark[i] = kMark[i];
  state.wanted = static_cast<uint16_t>(argc - 1);
  disable();
  resident::set_vector(kFindVector, dos::code_segment(), dos::offset_of(&state));
  enable();
  resident::stay_on_the_timer(0);
}

}  // namespace vulm

extern "C" void resident_tick() {
  using namespace vulm;
  ++ticks;
  while (state.taken < state.wanted && state.at_tick[state.taken] <= ticks) {
    take(state.screens[state.taken]);
    state.taken = static_cast<uint16_t>(state.taken + 1);
  }
}
