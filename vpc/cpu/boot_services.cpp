// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/cpu/boot_services.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vpc {
namespace {

constexpr uint16_t kBootSegment = 0x0000, kBootOffset = 0x7C00;
// The BIOS data area's memory size (KiB below 640), equipment word and
// count of hard disks.
constexpr uint16_t kMemorySize = 0x13, kEquipment = 0x10, kHardDisks = 0x75;
// Where the BIOS keeps the floppy's parameter table (int 1Eh points at it),
// as PC BIOSes do.
constexpr uint16_t kFloppyTable = 0xEFC7;
constexpr uint32_t kOneMiB = uint32_t{1} << 20;
// int 15h AH=87h moves at most 64 KiB.
constexpr uint32_t kMaxMoveWords = 0x8000;
constexpr uint16_t kFlagZero = 0x0040;

struct Entry {
  uint8_t vector;
  int ah;  // -1: any
  void (BootServices::*run)();
};

}  // namespace

BootServices::BootServices(Machine& m, Cpu& cpu, DosServices& bios, const BootDisk& disk)
    : m_(m), cpu_(cpu), bios_(bios), disk_(disk) {}

uint8_t BootServices::power_on() {
  const MachineConfig& config = m_.config();
  m_.memory.write16(AddressSpace::kBiosDataSegment, kMemorySize,
                    static_cast<uint16_t>(config.conventional_kib));
  // Bit 0: a floppy drive; bits 4-5: the adapter at power-on (10b colour
  // 80x25, 11b monochrome); bits 6-7: one floppy drive.
  uint16_t equipment = (disk_.floppy() ? 0x0001 : 0) | (config.mono ? 0x0030 : 0x0020);
  m_.memory.write16(AddressSpace::kBiosDataSegment, kEquipment, equipment);
  m_.memory.write8(AddressSpace::kBiosDataSegment, kHardDisks, disk_.floppy() ? 0 : 1);
  // The floppy's parameters: step rate, head times, DMA, motor off delay,
  // 512-byte sectors, its sectors per track, gap, data length, format gap,
  // fill byte, head settle and motor start times.
  const uint8_t table[11] = {0xDF, 0x02, 0x25, 0x02, static_cast<uint8_t>(disk_.geometry().sectors),
                             0x1B, 0xFF, 0x54, 0xF6, 0x0F,
                             0x08};
  for (int i = 0; i < 11; ++i)
    m_.memory.write8(rom::kSegment, static_cast<uint16_t>(kFloppyTable + i), table[i]);
  m_.memory.write16(0, 0x1E * 4, kFloppyTable);
  m_.memory.write16(0, 0x1E * 4 + 2, rom::kSegment);
  // The reset vector, FFFF:0000, where a restart jumps: int 19h, the
  // bootstrap, which ends the run here.
  m_.memory.write8(0xFFFF, 0x0000, 0xCD);
  m_.memory.write8(0xFFFF, 0x0001, 0x19);
  const uint8_t* first = disk_.sector(0);
  for (int i = 0; i < BootDisk::kSectorBytes; ++i)
    m_.memory.write8(kBootSegment, static_cast<uint16_t>(kBootOffset + i), first[i]);
  return disk_.drive();
}

void BootServices::serve(uint8_t vector) {
  try {
    dispatch(vector);
  } catch (const RunEnd& end) {
    cpu_.end_run(end);
  }
  bios_.keep_bios_data();
}

void BootServices::dispatch(uint8_t vector) {
  static constexpr Entry kServices[] = {
      {0x10, 0x00, &BootServices::set_mode},        {0x10, 0x0E, &BootServices::teletype},
      {0x12, -1, &BootServices::memory_size},       {0x13, 0x00, &BootServices::disk_reset},
      {0x13, 0x02, &BootServices::disk_read},       {0x13, 0x03, &BootServices::disk_write},
      {0x13, 0x08, &BootServices::disk_parameters}, {0x13, 0x41, &BootServices::edd_check},
      {0x13, 0x42, &BootServices::edd_read},        {0x13, 0x43, &BootServices::disk_write},
      {0x15, 0x87, &BootServices::move_memory},     {0x15, 0x88, &BootServices::extended_size},
      {0x16, 0x00, &BootServices::read_key},        {0x19, -1, &BootServices::restart},
  };
  for (const Entry& e : kServices)
    if (e.vector == vector && (e.ah < 0 || e.ah == ah())) return (this->*e.run)();
  // No DOS has been started: int 21h has no service behind the BIOS's vector.
  if (vector == 0x21) return bios_.not_a_service(vector);
  bios_.serve(vector);
}

void BootServices::disk_status(uint8_t status) {
  cpu_.set_reg(CpuReg::Ax, static_cast<uint16_t>(status << 8 | (status == 0 ? al() : 0)));
  cpu_.set_flag(Cpu::kFlagCarry, status != 0);
}

void BootServices::guest_fault(uint8_t vector, const std::string& what) {
  char text[64];
  std::snprintf(text, sizeof text, "int %02Xh AH=%02Xh at %s: ", vector, ah(),
                cpu_.int_address().c_str());
  cpu_.stop_run(text + what);
}

// ---- int 10h ----

void BootServices::set_mode() {
  uint8_t mode = al() & 0x7F;
  bool mono = m_.video_segment() == AddressSpace::kMonoSegment;
  if (mode != (mono ? 0x07 : 0x03) && !(mode == 0x02 && !mono))
    return guest_fault(0x10, "video mode " + std::to_string(mode) + " on the " +
                                 (mono ? "monochrome" : "colour") +
                                 " adapter, whose text mode is " + (mono ? "7" : "3"));
  m_.memory.write8(AddressSpace::kBiosDataSegment, bda::kVideoMode, mono ? 0x07 : 0x03);
  m_.memory.write16(AddressSpace::kBiosDataSegment, bda::kPageOffset, 0);
  m_.memory.write8(AddressSpace::kBiosDataSegment, bda::kActivePage, 0);
  if ((al() & 0x80) == 0)
    for (int cell = 0; cell < 80 * 25; ++cell)
      m_.memory.write16(m_.video_segment(), static_cast<uint16_t>(cell * 2), 0x0720);
  m_.bios.set_cursor(0, 0);
}

// The character goes where the cursor is, in the attribute already there;
// past the last column the next line, past the last line the screen moves
// up one line (the new one blank, light grey on black).
void BootServices::teletype() {
  int column = m_.bios.cursor_column(), row = m_.bios.cursor_row();
  switch (char c = static_cast<char>(al())) {
    case '\a':
      ++m_.bells;
      return;
    case '\b':
      if (column > 0) --column;
      break;
    case '\r':
      column = 0;
      break;
    case '\n':
      ++row;
      break;
    default:
      m_.memory.write8(m_.video_segment(),
                       static_cast<uint16_t>(m_.page_offset() + (row * 80 + column) * 2),
                       static_cast<uint8_t>(c));
      if (++column == 80) {
        column = 0;
        ++row;
      }
  }
  if (row == 25) {
    row = 24;
    uint16_t segment = m_.video_segment(), page = m_.page_offset();
    for (int cell = 0; cell < 80 * 24; ++cell)
      m_.memory.write16(segment, static_cast<uint16_t>(page + cell * 2),
                        m_.memory.read16(segment, static_cast<uint16_t>(page + (cell + 80) * 2)));
    for (int cell = 80 * 24; cell < 80 * 25; ++cell)
      m_.memory.write16(segment, static_cast<uint16_t>(page + cell * 2), 0x0720);
  }
  m_.bios.set_cursor(column, row);
}

// ---- int 12h ----

void BootServices::memory_size() {
  cpu_.set_reg(CpuReg::Ax, m_.memory.read16(AddressSpace::kBiosDataSegment, kMemorySize));
}

// ---- int 13h: the medium is read only ----

void BootServices::disk_reset() {
  disk_status(our_drive() ? 0 : kBadCommand);
}

uint8_t BootServices::read_sectors(uint64_t lba, uint32_t count, uint32_t linear) {
  for (uint32_t n = 0; n < count; ++n) {
    const uint8_t* bytes = disk_.sector(lba + n);
    if (bytes == nullptr) return kSectorNotFound;
    uint32_t at = (linear + n * BootDisk::kSectorBytes) & (AddressSpace::kSize - 1);
    for (int i = 0; i < BootDisk::kSectorBytes; ++i)
      m_.memory.data()[(at + i) & (AddressSpace::kSize - 1)] = bytes[i];
    cpu_.memory_written(at, BootDisk::kSectorBytes);
  }
  return 0;
}

void BootServices::disk_read() {
  if (!our_drive()) return disk_status(kBadCommand);
  uint32_t count = al();
  uint16_t cx = cpu_.reg(CpuReg::Cx);
  int sector = cx & 0x3F, cylinder = (cx >> 8) | (cx & 0xC0) << 2;
  int head = cpu_.reg(CpuReg::Dx) >> 8;
  const DiskGeometry& g = disk_.geometry();
  if (count == 0) return disk_status(kBadCommand);
  if (sector == 0 || sector > g.sectors || head >= g.heads || cylinder >= g.cylinders)
    return disk_status(kSectorNotFound);
  uint32_t linear = AddressSpace::linear(cpu_.reg(CpuReg::Es), cpu_.reg(CpuReg::Bx));
  if (disk_.floppy()) {
    // A floppy reads within one track, and its DMA cannot cross 64 KiB.
    if (sector + static_cast<int>(count) - 1 > g.sectors) return disk_status(kSectorNotFound);
    if ((linear & 0xFFFF) + count * BootDisk::kSectorBytes > 0x10000)
      return disk_status(kDmaBoundary);
  }
  uint64_t lba = (uint64_t(cylinder) * g.heads + head) * g.sectors + sector - 1;
  uint8_t status = read_sectors(lba, count, linear);
  disk_status(status);
}

void BootServices::disk_write() {
  disk_status(our_drive() ? kWriteProtected : kBadCommand);
}

void BootServices::disk_parameters() {
  if (!our_drive()) return disk_status(kBadCommand);
  const DiskGeometry& g = disk_.geometry();
  int last_cylinder = g.cylinders - 1;
  cpu_.set_reg(CpuReg::Cx, static_cast<uint16_t>((last_cylinder & 0xFF) << 8 |
                                                 (last_cylinder >> 2 & 0xC0) | g.sectors));
  cpu_.set_reg(CpuReg::Dx, static_cast<uint16_t>((g.heads - 1) << 8 | 1));
  if (disk_.floppy()) {
    // The drive's type by the medium's size: 360 KB, 1.2 MB, 720 KB, 1.44 MB, 2.88 MB.
    uint8_t type = g.sectors >= 36     ? 6
                   : g.sectors == 18   ? 4
                   : g.sectors == 15   ? 2
                   : g.cylinders == 80 ? 3
                                       : 1;
    cpu_.set_reg(CpuReg::Bx, static_cast<uint16_t>((cpu_.reg(CpuReg::Bx) & 0xFF00) | type));
    cpu_.set_reg(CpuReg::Es, rom::kSegment);
    cpu_.set_reg(CpuReg::Di, kFloppyTable);
  }
  cpu_.set_reg(CpuReg::Ax, 0);
  cpu_.set_flag(Cpu::kFlagCarry, false);
}

// EDD 3.0 with the packet functions, for the hard disk only (floppies go
// by their geometry).
void BootServices::edd_check() {
  if (!our_drive() || disk_.floppy() || cpu_.reg(CpuReg::Bx) != 0x55AA)
    return disk_status(kBadCommand);
  cpu_.set_reg(CpuReg::Ax, 0x3000);
  cpu_.set_reg(CpuReg::Bx, 0xAA55);
  cpu_.set_reg(CpuReg::Cx, 0x0001);
  cpu_.set_flag(Cpu::kFlagCarry, false);
}

void BootServices::edd_read() {
  if (!our_drive() || disk_.floppy()) return disk_status(kBadCommand);
  uint16_t ds = cpu_.reg(CpuReg::Ds), si = cpu_.reg(CpuReg::Si);
  auto byte = [&](int at) { return m_.memory.read8(ds, static_cast<uint16_t>(si + at)); };
  auto word = [&](int at) { return m_.memory.read16(ds, static_cast<uint16_t>(si + at)); };
  uint16_t count = word(2), offset = word(4), segment = word(6);
  uint64_t lba = 0;
  for (int i = 7; i >= 0; --i) lba = lba << 8 | byte(8 + i);
  // A packet too short, more than 127 sectors, or a 64-bit buffer address.
  if (byte(0) < 16 || count > 127 || (offset == 0xFFFF && segment == 0xFFFF))
    return disk_status(kBadCommand);
  uint8_t status = 0;
  uint16_t done = 0;
  for (; done < count && status == 0; ++done)
    status = read_sectors(lba + done, 1,
                          AddressSpace::linear(segment, offset) + done * BootDisk::kSectorBytes);
  if (status != 0) --done;
  m_.memory.write16(ds, static_cast<uint16_t>(si + 2), done);
  disk_status(status);
}

// ---- int 15h ----

// Copies CX words between the two descriptors of the table at ES:SI (the
// source at +10h, the destination at +18h; base bits 0-23 and 24-31), each
// below 1 MiB or in the memory above it.
void BootServices::move_memory() {
  uint32_t words = cpu_.reg(CpuReg::Cx);
  uint16_t es = cpu_.reg(CpuReg::Es), si = cpu_.reg(CpuReg::Si);
  auto base = [&](int descriptor) {
    auto b = [&](int at) {
      return uint32_t{m_.memory.read8(es, static_cast<uint16_t>(si + descriptor + at))};
    };
    return b(2) | b(3) << 8 | b(4) << 16 | b(7) << 24;
  };
  if (words > kMaxMoveWords) return guest_fault(0x15, "a move of more than 32 K words");
  uint32_t bytes = words * 2, from = base(0x10), to = base(0x18);
  uint32_t extended = m_.config().extended_kib * 1024;
  auto in_memory = [&](uint32_t address) {
    return address + bytes <= kOneMiB ||
           (address >= kOneMiB && address - kOneMiB + uint64_t{bytes} <= extended);
  };
  for (uint32_t address : {from, to})
    if (!in_memory(address)) {
      char text[128];
      std::snprintf(text, sizeof text,
                    "a move of %u bytes at %08X, beyond the PC's %u KiB of extended memory", bytes,
                    address, m_.config().extended_kib);
      return guest_fault(0x15, text);
    }
  if (extended_.size() < extended) extended_.resize(extended, 0);
  auto at = [&](uint32_t address) {
    return address < kOneMiB ? m_.memory.data() + address : extended_.data() + (address - kOneMiB);
  };
  std::memmove(at(to), at(from), bytes);
  if (to < kOneMiB) cpu_.memory_written(to, bytes);
  cpu_.set_reg(CpuReg::Ax, static_cast<uint16_t>(al()));
  cpu_.set_flag(Cpu::kFlagCarry, false);
  cpu_.set_flag(kFlagZero, true);
}

void BootServices::extended_size() {
  cpu_.set_reg(CpuReg::Ax, static_cast<uint16_t>(m_.config().extended_kib));
  cpu_.set_flag(Cpu::kFlagCarry, false);
}

// ---- int 19h: the bootstrap, the end of the run ----

void BootServices::restart() {
  restarted_ = true;
  cpu_.stop_run("the PC was restarted (int 19h at " + cpu_.int_address() + ")");
}

// ---- int 16h ----

// The old read: an extended key's E0h prefix reads as 00h.
void BootServices::read_key() {
  bios_.read_key();
  uint16_t key = cpu_.reg(CpuReg::Ax);
  if ((key & 0xFF) == 0xE0 && (key >> 8) != 0) cpu_.set_reg(CpuReg::Ax, key & 0xFF00);
}

}  // namespace vpc
