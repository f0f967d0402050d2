// SPDX-License-Identifier: GPL-2.0-or-later
// The platform services on a real PC under DOS: ports and interrupt flag by
// their instructions, real-mode memory through FS, vectors, files and
// standard output through DOS (int 21h), keys, cursor, bell and waits through
// the BIOS (int 16h, 10h, 15h); the key test reads the BIOS keyboard buffer.
#include "dos.h"
#include "platform.h"

extern "C" {
extern vulm::isr_t vulm_isr_routine;
void vulm_isr_stub();
}

namespace vulm {

using dos::Registers;

// ---- Vectors ------------------------------------------------------------------
// Ports and the interrupt flag are inline instructions (platform.h).

vector_t _dos_getvect(uint8_t vector) {
  uint16_t segment;
  uint16_t offset;
  uint16_t ax = static_cast<uint16_t>(0x3500 | vector);
  asm volatile(
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %%dx\n\t"
      "popw %%es"
      : "+a"(ax), "=b"(offset), "=d"(segment)
      :
      : "cc");
  return (static_cast<uint32_t>(segment) << 16) | offset;
}

void _dos_setvect(uint8_t vector, vector_t routine) {
  uint16_t ax = static_cast<uint16_t>(0x2500 | vector);
  uint16_t segment = static_cast<uint16_t>(routine >> 16);
  uint16_t offset = static_cast<uint16_t>(routine);
  asm volatile(
      "pushw %%ds\n\t"
      "movw %%bx, %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      : "+a"(ax)
      : "b"(segment), "d"(offset)
      : "cc", "memory");
}

namespace {

// The vector that points at the stub, and what it held before, so that an
// end of the program with the hook still in place does not leave DOS a
// vector into freed memory.
int hooked_vector = -1;
vector_t vector_before_hook;

vector_t stub_vector() {
  return (static_cast<uint32_t>(dos::code_segment()) << 16) |
         dos::offset_of(reinterpret_cast<const void*>(&vulm_isr_stub));
}

// The platform's own look at a vector reads the table itself: only the
// program's own vector calls go through DOS, so they are all it makes.
vector_t vector_in_table(uint8_t vector) {
  uint16_t at = static_cast<uint16_t>(vector * 4);
  return (static_cast<uint32_t>(peek(0, static_cast<uint16_t>(at + 2))) << 16) | peek(0, at);
}

void unhook_at_exit() {
  if (hooked_vector < 0) return;
  uint8_t vector = static_cast<uint8_t>(hooked_vector);
  if (vector_in_table(vector) == stub_vector()) _dos_setvect(vector, vector_before_hook);
  hooked_vector = -1;
}

}  // namespace

// The vector points at the common stub, which calls the routine. One routine
// at a time: the program hooks only IRQ 15.
void _dos_setvect(uint8_t vector, isr_t routine) {
  if (hooked_vector != vector) {
    vector_before_hook = vector_in_table(vector);
    hooked_vector = vector;
  }
  vulm_isr_routine = routine;
  _dos_setvect(vector, stub_vector());
}

// ---- Real-mode memory ---------------------------------------------------------
// FS is ours: neither the compiler nor DOS relies on it.

uint16_t peek(uint16_t segment, uint16_t offset) {
  uint16_t value;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
               : "=r"(value)
               : "r"(segment), "r"(static_cast<uint32_t>(offset))
               : "memory");
  return value;
}

uint8_t peekb(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(value)
               : "r"(segment), "r"(static_cast<uint32_t>(offset))
               : "memory");
  return value;
}

void pokeb(uint16_t segment, uint16_t offset, uint8_t value) {
  asm volatile("movw %w0, %%fs\n\tmovb %b2, %%fs:(%1)"
               :
               : "r"(segment), "r"(static_cast<uint32_t>(offset)), "q"(value)
               : "memory");
}

void poke_cell(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute) {
  uint16_t cell = static_cast<uint16_t>(character | (attribute << 8));
  asm volatile("movw %w0, %%fs\n\tmovw %w2, %%fs:(%1)"
               :
               : "r"(segment), "r"(static_cast<uint32_t>(offset)), "r"(cell)
               : "memory");
}

// ---- Keyboard -------------------------------------------------------------------
// The enhanced keyboard services (int 16h AH=10h/11h) of every AT BIOS also
// report the keys of the 101-key keyboard; getch (console.cpp) splits an
// extended key into 0 and its scan code.

extern const uint16_t bios_data_segment = 0x40;

namespace target {

uint16_t read_key() {
  Registers r;
  r.ax = 0x1000;
  dos::call<0x16>(r);
  return r.ax;
}

}  // namespace target

// kbhit is inline (platform.h).

// ---- Waits ----------------------------------------------------------------------
// The BIOS wait (int 15h AH=86h) counts microseconds; where the BIOS refuses
// it (a wait already running, or a BIOS without it), count the memory-refresh
// toggles of port 0x61 bit 4, one every 15.085 microseconds on AT machines.

namespace {

void refresh_wait(unsigned milliseconds) {
  // 1000 / 15.085 = 66.29 toggles a millisecond.
  uint32_t toggles =
      static_cast<uint32_t>(milliseconds) * 66u + static_cast<uint32_t>(milliseconds) * 29u / 100u;
  uint8_t last = inportb(0x61) & 0x10;
  while (toggles > 0) {
    uint8_t now = inportb(0x61) & 0x10;
    if (now != last) {
      last = now;
      --toggles;
    }
  }
}

}  // namespace

void delay(unsigned milliseconds) {
  if (milliseconds == 0) return;
  uint32_t microseconds = static_cast<uint32_t>(milliseconds) * 1000u;
  if (milliseconds > 0xFFFFFFFFu / 1000u) microseconds = 0xFFFFFFFFu;
  Registers r;
  r.ax = 0x8600;
  r.cx = static_cast<uint16_t>(microseconds >> 16);
  r.dx = static_cast<uint16_t>(microseconds);
  dos::call<0x15>(r);
  if (r.carry()) refresh_wait(milliseconds);
}

// ---- Exit -------------------------------------------------------------------------

void exit(int status) {
  close_all_streams();
  unhook_at_exit();
  asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | (status & 0xFF))));
  __builtin_unreachable();
}

// ---- What the shared code asks of the target -----------------------------------

namespace target {

namespace {

uint8_t active_page() {
  return peekb(0x40, 0x62);
}

// Standard output is the console device (not a file, NUL or a port).
bool stdout_is_console() {
  Registers r;
  r.ax = 0x4400;  // IOCTL: device information of handle 1
  r.bx = 1;
  dos::call<0x21>(r);
  if (r.carry()) return false;
  return (r.dx & 0x80) != 0 && (r.dx & 0x02) != 0;
}

void write_stdout(const char* bytes, int count) {
  Registers r;
  r.ax = 0x4000;
  r.bx = 1;
  r.cx = static_cast<uint16_t>(count);
  r.dx = dos::offset_of(bytes);
  dos::call<0x21>(r);
}

enum { kStdoutChunk = 128 };

}  // namespace

void console_service() {}  // interrupts come by themselves on a real PC

void cursor_moved(int column, int row) {
  Registers r;
  r.ax = 0x0200;
  r.bx = static_cast<uint16_t>(active_page() << 8);
  r.dx = static_cast<uint16_t>(((row - 1) << 8) | (column - 1));
  dos::call<0x10>(r);
}

// The console has drawn the text already. On the console itself DOS would
// draw it a second time, so only a redirected standard output gets it, with
// DOS line ends as a text-mode stream writes them.
void stdout_written(const char* text, int length) {
  if (stdout_is_console()) return;
  char chunk[kStdoutChunk];
  int used = 0;
  for (int i = 0; i < length; ++i) {
    if (used >= kStdoutChunk - 1) {
      write_stdout(chunk, used);
      used = 0;
    }
    if (text[i] == '\n') chunk[used++] = '\r';
    chunk[used++] = text[i];
  }
  if (used > 0) write_stdout(chunk, used);
}

// The BIOS teletype beeps for code 7 and draws nothing.
void bell() {
  Registers r;
  r.ax = 0x0E07;
  r.bx = static_cast<uint16_t>(active_page() << 8);
  dos::call<0x10>(r);
}

int file_open(const char* name) {
  Registers r;
  r.ax = 0x3D00;  // open, read only
  r.dx = dos::offset_of(name);
  dos::call<0x21>(r);
  return r.carry() ? -1 : r.ax;
}

int file_read(int handle, void* buffer, int count) {
  Registers r;
  r.ax = 0x3F00;
  r.bx = static_cast<uint16_t>(handle);
  r.cx = static_cast<uint16_t>(count);
  r.dx = dos::offset_of(buffer);
  dos::call<0x21>(r);
  return r.carry() ? -1 : r.ax;
}

namespace {

// Moves the file pointer; the new position, or -1.
int32_t file_seek(int handle, uint8_t from, int32_t offset) {
  Registers r;
  r.ax = static_cast<uint16_t>(0x4200 | from);
  r.bx = static_cast<uint16_t>(handle);
  r.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
  r.dx = static_cast<uint16_t>(offset);
  dos::call<0x21>(r);
  if (r.carry()) return -1;
  return static_cast<int32_t>((static_cast<uint32_t>(r.dx) << 16) | r.ax);
}

enum { kFromStart = 0, kFromHere = 1, kFromEnd = 2 };

}  // namespace

int file_rewind(int handle) {
  return file_seek(handle, kFromStart, 0) < 0 ? -1 : 0;
}

int32_t file_length(int handle) {
  int32_t here = file_seek(handle, kFromHere, 0);
  if (here < 0) return -1;
  int32_t length = file_seek(handle, kFromEnd, 0);
  file_seek(handle, kFromStart, here);
  return length;
}

void file_close(int handle) {
  Registers r;
  r.ax = 0x3E00;
  r.bx = static_cast<uint16_t>(handle);
  dos::call<0x21>(r);
}

}  // namespace target

// ---- For our DOS tools ------------------------------------------------------------

namespace dos {

int create_file(const char* name) {
  Registers r;
  r.ax = 0x3C00;
  r.cx = 0;  // normal attributes
  r.dx = offset_of(name);
  call<0x21>(r);
  return r.carry() ? -1 : r.ax;
}

int write_file(int handle, const void* bytes, int count) {
  Registers r;
  r.ax = 0x4000;
  r.bx = static_cast<uint16_t>(handle);
  r.cx = static_cast<uint16_t>(count);
  r.dx = offset_of(bytes);
  call<0x21>(r);
  return r.carry() ? -1 : r.ax;
}

}  // namespace dos
}  // namespace vulm
