// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/bios.h"

#include <array>
#include <utility>

#include "vpc/board/pic.h"
#include "vpc/machine.h"

namespace vpc {
namespace {

// The BIOS's state is kept in guest memory, so a program that writes the data area changes what
// these methods work with. power_on() has to come first: it lays down the data area, the blank
// screen and both vector tables. From then on the machine's time is turned into the tick count,
// and keys pass from the Keyboard through a ring of words to take_key().
constexpr uint16_t kSegment = AddressSpace::kBiosDataSegment;

// The BIOS's own routines for the hardware interrupt vectors: a
// non-specific end of interrupt (slave first for lines 8-15), then return.
template <int Irq>
void irq_routine() {
  Machine& m = current_machine();
  if (Irq >= 8) m.port_out(0xA0, 0x20);
  m.port_out(0x20, 0x20);
}

// Expands the sequence 0 to 15 into one irq_routine per line, because a Routine takes no argument
// that could tell it its line.
template <int... Irq>
constexpr std::array<Routine, sizeof...(Irq)> irq_routines(std::integer_sequence<int, Irq...>) {
  return {&irq_routine<Irq>...};
}

// Every other vector: a bare iret.
void iret_routine() {}

}  // namespace

void Bios::power_on(bool mono, uint16_t page_offset, Routine (&vectors)[256]) {
  memory_.write8(kSegment, bda::kVideoMode, mono ? 0x07 : 0x03);
  memory_.write16(kSegment, bda::kColumns, 80);
  memory_.write16(kSegment, bda::kCrtcPort, mono ? 0x3B4 : 0x3D4);
  memory_.write16(kSegment, bda::kPageOffset, page_offset);
  // video_segment() goes by the CRTC port stored above, so that word must be written before the
  // screen is cleared.
  uint16_t segment = video_segment();
  for (int cell = 0; cell < 80 * 25; ++cell) {
    uint16_t offset = static_cast<uint16_t>(page_offset + cell * 2);
    memory_.write8(segment, offset, ' ');
    memory_.write8(segment, static_cast<uint16_t>(offset + 1), 0x07);
  }
  set_cursor(0, 0);
  write_word(bda::kKeyHead, bda::kKeyBuffer);
  write_word(bda::kKeyTail, bda::kKeyBuffer);
  write_word(bda::kKeyBufferStart, bda::kKeyBuffer);
  write_word(bda::kKeyBufferLimit, bda::kKeyBufferEnd);
  update_ticks(0);

  for (Routine& v : vectors) v = &iret_routine;
  constexpr auto routines = irq_routines(std::make_integer_sequence<int, 16>{});
  for (int irq = 0; irq < 16; ++irq) vectors[Pic::vector_of(irq)] = routines[irq];
  install_rom_routines();
}

// The master routine has room for 16 bytes (0xE000 to 0xE00F); the slave code would overwrite
// anything longer.
void Bios::install_rom_routines() {
  static constexpr uint8_t kMasterEoiCode[] = {0x50, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF};
  static constexpr uint8_t kSlaveEoiCode[] = {0x50, 0xB0, 0x20, 0xE6, 0xA0, 0xE6, 0x20, 0x58, 0xCF};
  for (size_t i = 0; i < sizeof kMasterEoiCode; ++i)
    memory_.write8(rom::kSegment, static_cast<uint16_t>(rom::kMasterEoi + i), kMasterEoiCode[i]);
  for (size_t i = 0; i < sizeof kSlaveEoiCode; ++i)
    memory_.write8(rom::kSegment, static_cast<uint16_t>(rom::kSlaveEoi + i), kSlaveEoiCode[i]);
  memory_.write8(rom::kSegment, rom::kIret, 0xCF);

  auto set_entry = [this](int vector, uint16_t offset) {
    // Vector 8, for example, has its offset at 0x20 and its segment at 0x22.
    uint16_t entry = static_cast<uint16_t>(vector * 4);
    memory_.write16(0, entry, offset);
    memory_.write16(0, static_cast<uint16_t>(entry + 2), rom::kSegment);
  };
  for (int v = 0; v < 256; ++v) set_entry(v, rom::kIret);
  for (int irq = 0; irq < 16; ++irq)
    set_entry(Pic::vector_of(irq), irq < 8 ? rom::kMasterEoi : rom::kSlaveEoi);
}

void Bios::set_cursor(int column0, int row0) {
  memory_.write8(kSegment, bda::kCursorPage0, static_cast<uint8_t>(column0));
  memory_.write8(kSegment, bda::kCursorPage0 + 1, static_cast<uint8_t>(row0));
}

uint64_t Bios::update_ticks(uint64_t now_ns) {
  constexpr uint64_t kTicksPerDay = 0x1800B0;
  constexpr uint64_t kTimerHz = 1193182;
  constexpr uint64_t kTickUs = uint64_t{65536} * 1000000;  // a tick, times the timer's hertz
  // Dividing to microseconds first keeps the product within 64 bits for about 178 days; in
  // nanoseconds it would overflow within hours. The first tick falls at 54926 us, so a call at
  // time 0 returns 54926000. That return value builds on since_start, not on the wrapped count,
  // and so keeps rising past midnight.
  uint64_t since_start = now_ns / 1000 * kTimerHz / kTickUs;
  uint64_t ticks = since_start % kTicksPerDay;
  write_word(bda::kTicks, static_cast<uint16_t>(ticks));
  write_word(bda::kTicks + 2, static_cast<uint16_t>(ticks >> 16));
  // The first whole microsecond at which the sum above reads one more.
  return ((since_start + 1) * kTickUs + kTimerHz - 1) / kTimerHz * 1000;
}

uint32_t Bios::ticks() const {
  return read_word(bda::kTicks) | uint32_t{read_word(bda::kTicks + 2)} << 16;
}

void Bios::buffer_keys(Keyboard& keyboard, uint64_t now_ns) {
  while (keyboard.waiting(now_ns) && key_buffer_valid()) {
    uint16_t tail = read_word(bda::kKeyTail);
    // Equal head and tail mean empty, so one of the 16 words stays free and the buffer holds 15
    // keys.
    if (next_slot(tail) == read_word(bda::kKeyHead)) return;  // full: the key waits
    write_word(tail, keyboard.take().word);
    write_word(bda::kKeyTail, next_slot(tail));
  }
}

uint16_t Bios::take_key() {
  uint16_t head = read_word(bda::kKeyHead);
  uint16_t word = read_word(head);
  write_word(bda::kKeyHead, next_slot(head));
  return word;
}

int Bios::keys_buffered() const {
  if (!key_buffer_valid()) return 0;
  // Negative once the tail has wrapped: head 0x3C and tail 0x20 give -14, plus 16 is 2 words.
  int words = (read_word(bda::kKeyTail) - read_word(bda::kKeyHead)) / 2;
  return words < 0 ? words + 16 : words;
}

}  // namespace vpc
