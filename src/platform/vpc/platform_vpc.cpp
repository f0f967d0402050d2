// SPDX-License-Identifier: GPL-2.0-or-later
// The platform services on the virtual PC: each one is a call into the
// machine current on this thread, which first delivers pending interrupts.
#include <type_traits>

#include "platform/platform.h"
#include "vpc/machine.h"

namespace vulm {

using vpc::current_machine;

// A vector holds the routine itself on the virtual PC, so the program's
// vectors and the machine's are one type.
static_assert(std::is_same_v<vector_t, vpc::Routine>);

uint8_t inportb(uint16_t port) {
  return current_machine().port_in(port);
}
void outportb(uint16_t port, uint8_t value) {
  current_machine().port_out(port, value);
}
void disable() {
  current_machine().interrupts(false);
}
void enable() {
  current_machine().interrupts(true);
}
vector_t _dos_getvect(uint8_t vector) {
  return current_machine().get_vector(vector);
}
void _dos_setvect(uint8_t vector, vector_t routine) {
  current_machine().set_vector(vector, routine);
}

uint16_t peek(uint16_t segment, uint16_t offset) {
  vpc::Machine& m = current_machine();
  m.instruction_boundary();
  m.bios.update_ticks(m.clock.now_ns());
  return m.memory.read16(segment, offset);
}

uint8_t peekb(uint16_t segment, uint16_t offset) {
  vpc::Machine& m = current_machine();
  m.instruction_boundary();
  m.bios.update_ticks(m.clock.now_ns());
  return m.memory.read8(segment, offset);
}

void pokeb(uint16_t segment, uint16_t offset, uint8_t value) {
  vpc::Machine& m = current_machine();
  m.instruction_boundary();
  m.memory.write8(segment, offset, value);
}

void poke_cell(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute) {
  vpc::Machine& m = current_machine();
  m.instruction_boundary();
  m.memory.write8(segment, offset, character);
  m.memory.write8(segment, static_cast<uint16_t>(offset + 1), attribute);
}

int kbhit() {
  if (pending_scan_code >= 0) return 1;
  vpc::Machine& m = current_machine();
  m.instruction_boundary();
  return m.key_waiting() ? 1 : 0;
}

void delay(unsigned milliseconds) {
  current_machine().delay_ms(milliseconds);
}

void exit(int status) {
  close_all_streams();
  current_machine().exit_program(status);
}

namespace target {

void console_service() {
  current_machine().instruction_boundary();
}

// As int 10h AH=02h does: the BIOS keeps the cursor, 0-based, at 0040:0050.
void cursor_moved(int column, int row) {
  current_machine().bios.set_cursor(column - 1, row - 1);
}

void stdout_written(const char* text, int length) {
  current_machine().write_stdout(text, length);
}

void bell() {
  ++current_machine().bells;
}

uint16_t read_key() {
  return current_machine().read_key();
}

int file_open(const char* name) {
  return current_machine().open_file(name);
}
int file_read(int handle, void* buffer, int count) {
  return current_machine().read_file(handle, buffer, count);
}
int file_rewind(int handle) {
  return current_machine().rewind_file(handle);
}
int32_t file_length(int handle) {
  return current_machine().file_length(handle);
}
void file_close(int handle) {
  current_machine().close_file(handle);
}

}  // namespace target
}  // namespace vulm
