// SPDX-License-Identifier: GPL-2.0-or-later
// The BIOS of a virtual PC booted from a medium (vulm-pc --boot), where
// there is no DOS: what a medium's own boot code calls, each one small, on
// top of the BIOS services vulm.com calls (DosServices: int 10h 02h 03h
// 08h 0Fh, int 16h 10h, int 15h 86h). int 21h is not a service here: only
// a routine the guest has put in its vector answers it.
//
//   int 10h  00h set mode (3 or 7: the page cleared, the cursor home),
//            0Eh teletype (CR, LF, backspace, the bell; the screen scrolls)
//   int 12h  memory below 640 KiB (the BIOS data area's word)
//   int 13h  00h reset, 02h read (CHS, within a floppy's track and never
//            across 64 KiB as its DMA cannot), 08h drive parameters,
//            41h and 42h EDD (the hard disk); 03h and 43h write: refused,
//            the medium is write-protected
//   int 15h  87h copy to and from memory above 1 MiB, 88h its size
//   int 16h  00h read key
//   int 19h  the bootstrap: the PC restarts, which ends the run (the reset
//            vector FFFF:0000 holds an int 19h)
#pragma once

#include <cstdint>
#include <vector>

#include "vpc/boot_disk.h"
#include "vpc/cpu/dos_services.h"
#include "vpc/cpu/x86.h"
#include "vpc/machine.h"

namespace vpc {

class BootServices {
 public:
  // The BIOS's int 13h status codes a read can end with.
  static constexpr uint8_t kBadCommand = 0x01;
  static constexpr uint8_t kWriteProtected = 0x03;
  static constexpr uint8_t kSectorNotFound = 0x04;
  static constexpr uint8_t kDmaBoundary = 0x09;

  // bios serves what vulm.com calls too; the disk is the boot medium.
  BootServices(Machine& m, Cpu& cpu, DosServices& bios, const BootDisk& disk);

  // What the BIOS leaves for the boot sector: the medium's first sector at
  // 0000:7C00, DL its drive; the data area's memory and equipment words.
  // Returns the drive number.
  uint8_t power_on();

  void serve(uint8_t vector);

  // The guest restarted the PC: the run stopped there.
  bool restarted() const { return restarted_; }
  // Memory above 1 MiB as int 15h AH=87h has left it (for tests).
  const std::vector<uint8_t>& extended_memory() const { return extended_; }

 private:
  uint16_t ax() const { return cpu_.reg(CpuReg::Ax); }
  uint8_t ah() const { return static_cast<uint8_t>(ax() >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax()); }
  void dispatch(uint8_t vector);
  // An int 13h status: AH, and the carry set when it is not 0.
  void disk_status(uint8_t status);
  void guest_fault(uint8_t vector, const std::string& what);

  void set_mode();
  void teletype();
  void memory_size();
  void disk_reset();
  void disk_read();
  void disk_write();
  void disk_parameters();
  void edd_check();
  void edd_read();
  void move_memory();
  void extended_size();
  void read_key();
  void restart();
  // Copies count sectors from lba to linear, or the status why not.
  uint8_t read_sectors(uint64_t lba, uint32_t count, uint32_t linear);
  bool our_drive() const { return (cpu_.reg(CpuReg::Dx) & 0xFF) == disk_.drive(); }

  Machine& m_;
  Cpu& cpu_;
  DosServices& bios_;
  const BootDisk& disk_;
  std::vector<uint8_t> extended_;
  bool restarted_ = false;
};

}  // namespace vpc
