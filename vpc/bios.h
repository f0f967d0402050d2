// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's BIOS: its data area at 0040:0000 as a real one holds it, and its
// default interrupt routines. The data area is the one place where the
// machine keeps the video mode, the text cursor, the tick count and the
// keyboard buffer; dumps and front ends read them from here.
#pragma once

#include <cstdint>

#include "vpc/board/address_space.h"
#include "vpc/board/keyboard.h"

namespace vpc {

// What an interrupt vector holds: a routine run when the interrupt is taken.
// Routines take no arguments; the machine they act on is current_machine().
using Routine = void (*)();

// Offsets in the BIOS data area (segment 0x40).
namespace bda {
inline constexpr uint16_t kKeyHead = 0x1A;  // next word to take
inline constexpr uint16_t kKeyTail = 0x1C;  // where the next key goes
inline constexpr uint16_t kKeyBuffer = 0x1E;
inline constexpr uint16_t kKeyBufferEnd = 0x3E;  // one past the last word
inline constexpr uint16_t kVideoMode = 0x49;
inline constexpr uint16_t kColumns = 0x4A;
inline constexpr uint16_t kPageOffset = 0x4E;
inline constexpr uint16_t kCursorPage0 = 0x50;  // low byte column, high byte row, 0-based
inline constexpr uint16_t kActivePage = 0x62;
inline constexpr uint16_t kCrtcPort = 0x63;
inline constexpr uint16_t kTicks = 0x6C;  // 32 bits, 18.2 a second since midnight
inline constexpr uint16_t kKeyBufferStart = 0x80;
inline constexpr uint16_t kKeyBufferLimit = 0x82;
}  // namespace bda

// Where the BIOS's own x86 routines lie in its ROM segment, for code that
// runs as x86 on the machine: the interrupt vector table at 0000:0000
// points every vector at one of them.
namespace rom {
inline constexpr uint16_t kSegment = 0xF000;
inline constexpr uint16_t kMasterEoi = 0xE000;  // push ax; EOI to 20h; pop ax; iret
inline constexpr uint16_t kSlaveEoi = 0xE010;   // the same, slave (A0h) first
inline constexpr uint16_t kIret = 0xFF53;       // a bare iret, where PC BIOSes keep it
}  // namespace rom

class Bios {
 public:
  explicit Bios(AddressSpace& memory) : memory_(memory) {}

  // What the BIOS leaves at power-on: the adapter and page of the machine
  // file, a blank screen (light grey on black), the cursor at the top left,
  // an empty keyboard buffer; every vector points at a BIOS routine, both
  // in vectors (the routines the services run) and in the interrupt vector
  // table in memory (the same routines as x86 code in the ROM segment).
  void power_on(bool mono, uint16_t page_offset, Routine (&vectors)[256]);

  // ---- video ----
  uint16_t video_segment() const {
    return memory_.read16(AddressSpace::kBiosDataSegment, bda::kCrtcPort) == 0x3B4
               ? AddressSpace::kMonoSegment
               : AddressSpace::kColorSegment;
  }
  uint16_t page_offset() const {
    return memory_.read16(AddressSpace::kBiosDataSegment, bda::kPageOffset);
  }
  // The cursor of page 0, 0-based, as int 10h AH=02h sets it.
  void set_cursor(int column0, int row0);
  int cursor_column() const {
    return memory_.read8(AddressSpace::kBiosDataSegment, bda::kCursorPage0);
  }
  int cursor_row() const {
    return memory_.read8(AddressSpace::kBiosDataSegment, bda::kCursorPage0 + 1);
  }

  // ---- timer ----
  // The tick count follows the machine's clock (the timer interrupt's work
  // on a PC): 1193182 / 65536 ticks a second, back to 0 after a day.
  // Returns the clock time at which the count next changes, for callers
  // that update only then.
  uint64_t update_ticks(uint64_t now_ns);
  uint32_t ticks() const;

  // ---- keyboard ----
  // Brings the buffer up to date with the keys that have arrived (the
  // keyboard interrupt's work): each goes in at the tail, as long as there
  // is room. Asked at every kbhit, so the common case (nothing new) stays
  // inline.
  void update_keys(Keyboard& keyboard, uint64_t now_ns) {
    if (keyboard.waiting(now_ns)) buffer_keys(keyboard, now_ns);
  }
  // The buffer's head and tail (0040:001A, 001C) are words of the buffer.
  // The program may write them; where they point elsewhere the buffer
  // reads as empty and takes no key.
  bool key_buffer_valid() const {
    return in_buffer(read_word(bda::kKeyHead)) && in_buffer(read_word(bda::kKeyTail));
  }
  bool has_key() const {
    return read_word(bda::kKeyHead) != read_word(bda::kKeyTail) && key_buffer_valid();
  }
  // Takes the word at the head (has_key() must hold), as int 16h AH=10h.
  uint16_t take_key();
  // Words in the buffer.
  int keys_buffered() const;

 private:
  void install_rom_routines();
  void buffer_keys(Keyboard& keyboard, uint64_t now_ns);
  static bool in_buffer(uint16_t offset) {
    return offset >= bda::kKeyBuffer && offset < bda::kKeyBufferEnd &&
           (offset - bda::kKeyBuffer) % 2 == 0;
  }
  static uint16_t next_slot(uint16_t offset) {
    offset = static_cast<uint16_t>(offset + 2);
    return offset == bda::kKeyBufferEnd ? bda::kKeyBuffer : offset;
  }
  uint16_t read_word(uint16_t offset) const {
    return memory_.read16(AddressSpace::kBiosDataSegment, offset);
  }
  void write_word(uint16_t offset, uint16_t value) {
    memory_.write16(AddressSpace::kBiosDataSegment, offset, value);
  }

  AddressSpace& memory_;
};

}  // namespace vpc
