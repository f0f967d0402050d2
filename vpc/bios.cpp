// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/bios.h"

#include <array>
#include <utility>

#include "vpc/machine.h"
#include "vpc/pic.h"

namespace vpc {
namespace {

constexpr uint16_t kSegment = AddressSpace::kBiosDataSegment;

// The BIOS's own routines for the hardware interrupt vectors: a
// non-specific end of interrupt (slave first for lines 8-15), then return.
template <int Irq>
void irq_routine() {
  Machine& m = current_machine();
  if (Irq >= 8) m.port_out(0xA0, 0x20);
  m.port_out(0x20, 0x20);
}

template <int... Irq>
constexpr std::array<Routine, sizeof...(Irq)> irq_routines(std::integer_sequence<int, Irq...>) {
  return {&irq_routine<Irq>...};
}

// Every other vector: a bare iret.
void iret_routine() {}

// The scan code a key's character comes with on the 101-key keyboard, for
// the keys a key script or a terminal can type; 0 for the rest.
uint8_t scan_code_of(uint8_t c) {
  static constexpr char kRow1[] = "1234567890-=";  // scan 0x02..
  static constexpr char kRow2[] = "qwertyuiop[]";  // scan 0x10..
  static constexpr char kRow3[] = "asdfghjkl;'`";  // scan 0x1E..
  static constexpr char kRow4[] = "\\zxcvbnm,./";  // scan 0x2B..
  static constexpr char kShifted1[] = "!@#$%^&*()_+";
  static constexpr char kShifted2[] = "QWERTYUIOP{}";
  static constexpr char kShifted3[] = "ASDFGHJKL:\"~";
  static constexpr char kShifted4[] = "|ZXCVBNM<>?";
  struct Row {
    const char* plain;
    const char* shifted;
    uint8_t first_scan;
  };
  static constexpr Row kRows[] = {{kRow1, kShifted1, 0x02},
                                  {kRow2, kShifted2, 0x10},
                                  {kRow3, kShifted3, 0x1E},
                                  {kRow4, kShifted4, 0x2B}};
  switch (c) {
    case 0x1B:
      return 0x01;
    case 0x08:
      return 0x0E;
    case 0x09:
      return 0x0F;
    case 0x0D:
      return 0x1C;
    case ' ':
      return 0x39;
    default:
      break;
  }
  for (const Row& row : kRows)
    for (int i = 0; row.plain[i] != '\0'; ++i)
      if (row.plain[i] == c || row.shifted[i] == c) return static_cast<uint8_t>(row.first_scan + i);
  return 0;
}

int slot_index(uint16_t offset) {
  return (offset - bda::kKeyBuffer) / 2;
}

}  // namespace

void Bios::power_on(bool mono, uint16_t page_offset, Routine (&vectors)[256]) {
  memory_.write8(kSegment, bda::kVideoMode, mono ? 0x07 : 0x03);
  memory_.write16(kSegment, bda::kColumns, 80);
  memory_.write16(kSegment, bda::kCrtcPort, mono ? 0x3B4 : 0x3D4);
  memory_.write16(kSegment, bda::kPageOffset, page_offset);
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

void Bios::install_rom_routines() {
  static constexpr uint8_t kMasterEoiCode[] = {0x50, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF};
  static constexpr uint8_t kSlaveEoiCode[] = {0x50, 0xB0, 0x20, 0xE6, 0xA0, 0xE6, 0x20, 0x58, 0xCF};
  for (size_t i = 0; i < sizeof kMasterEoiCode; ++i)
    memory_.write8(rom::kSegment, static_cast<uint16_t>(rom::kMasterEoi + i), kMasterEoiCode[i]);
  for (size_t i = 0; i < sizeof kSlaveEoiCode; ++i)
    memory_.write8(rom::kSegment, static_cast<uint16_t>(rom::kSlaveEoi + i), kSlaveEoiCode[i]);
  memory_.write8(rom::kSegment, rom::kIret, 0xCF);

  auto set_entry = [this](int vector, uint16_t offset) {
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

void Bios::buffer_keys(const Keyboard& keyboard, uint64_t now_ns) {
  while (codes_buffered_ < keyboard.size()) {
    const TimedKey& key = keyboard.at(codes_buffered_);
    if (key.at_ns > now_ns) return;
    uint16_t tail = read_word(bda::kKeyTail);
    if (next_slot(tail) == read_word(bda::kKeyHead)) return;  // full: the key waits
    uint16_t word = static_cast<uint16_t>(scan_code_of(key.code) << 8 | key.code);
    uint8_t codes = 1;
    if (key.code == 0 && codes_buffered_ + 1 < keyboard.size()) {
      const TimedKey& scan = keyboard.at(codes_buffered_ + 1);
      if (scan.at_ns > now_ns) return;  // the word is whole once both halves are in
      word = static_cast<uint16_t>(scan.code << 8);
      codes = 2;
    }
    write_word(tail, word);
    codes_of_slot_[slot_index(tail)] = codes;
    write_word(bda::kKeyTail, next_slot(tail));
    codes_buffered_ += codes;
  }
}

void Bios::key_taken() {
  uint16_t head = read_word(bda::kKeyHead);
  if (head == read_word(bda::kKeyTail)) {
    // Taken before it was buffered (a full buffer): it never reached it.
    return;
  }
  --codes_buffered_;
  if (++front_codes_taken_ < codes_of_slot_[slot_index(head)]) return;
  front_codes_taken_ = 0;
  write_word(bda::kKeyHead, next_slot(head));
}

int Bios::keys_buffered() const {
  int words = (read_word(bda::kKeyTail) - read_word(bda::kKeyHead)) / 2;
  return words < 0 ? words + 16 : words;
}

}  // namespace vpc
