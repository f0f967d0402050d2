// The platform services on the virtual PC: each one is a call into the
// machine current on this thread, which first delivers pending interrupts.
#include "platform/platform.h"
#include "vpc/machine.h"

namespace vulm {

using vpc::current_machine;

namespace {

// The BIOS tick count at 0040:006C (18.2 a second, back to 0 at midnight),
// kept by the timer interrupt on a PC; here it follows the machine's clock
// and is brought up to date whenever the program looks at memory.
constexpr uint64_t kTicksPerDay = 0x1800B0;
void update_bios_ticks(vpc::Machine& m) {
  uint64_t us = m.clock.now_ns() / 1000;
  uint64_t ticks = us * 1193182 / (uint64_t{65536} * 1000000) % kTicksPerDay;
  m.memory.write16(0x40, 0x6C, static_cast<uint16_t>(ticks));
  m.memory.write16(0x40, 0x6E, static_cast<uint16_t>(ticks >> 16));
}

}  // namespace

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
  m.service();
  update_bios_ticks(m);
  return m.memory.read16(segment, offset);
}

uint8_t peekb(uint16_t segment, uint16_t offset) {
  vpc::Machine& m = current_machine();
  m.service();
  update_bios_ticks(m);
  return m.memory.read8(segment, offset);
}

void pokeb(uint16_t segment, uint16_t offset, uint8_t value) {
  vpc::Machine& m = current_machine();
  m.service();
  m.memory.write8(segment, offset, value);
}

void poke_cell(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute) {
  vpc::Machine& m = current_machine();
  m.service();
  m.memory.write8(segment, offset, character);
  m.memory.write8(segment, static_cast<uint16_t>(offset + 1), attribute);
}

int getch() {
  return current_machine().read_key();
}

int kbhit() {
  vpc::Machine& m = current_machine();
  m.service();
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
  current_machine().service();
}

void cursor_moved(int, int) {}

void stdout_written(const char* text, int length) {
  current_machine().write_stdout(text, length);
}

void bell() {
  ++current_machine().bells;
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
