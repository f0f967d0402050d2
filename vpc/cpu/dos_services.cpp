// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/cpu/dos_services.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace vpc {
namespace {

// fail() puts one of these codes in AX and sets carry. The int 21h services that can fail clear
// carry on success, so carry alone tells the guest whether AX holds a result or an error.
constexpr uint16_t kErrorBadFunction = 1;
constexpr uint16_t kErrorFileNotFound = 2;
constexpr uint16_t kErrorTooManyOpen = 4;
constexpr uint16_t kErrorAccessDenied = 5;
constexpr uint16_t kErrorBadHandle = 6;
constexpr uint16_t kErrorBadAccessCode = 0x0C;

// A name is at most this long, its closing zero byte included (DOS's
// longest path); a longer one is not found.
constexpr int kMaxName = 128;
// The handles DOS opens for every program: standard input, output, error,
// auxiliary, printer.
constexpr int kStderr = 2, kStdDevices = 5;
// Files a guest may have open at once: DOS's 20 handles of a program, less
// the five standard devices.
constexpr int kMaxOpenFiles = 15;

// A row matches on vector and AH exactly. Any choice made through AL is checked inside the method
// that run points to.
struct Entry {
  uint8_t vector;
  uint8_t ah;
  void (DosServices::*run)();
};

// dispatch() takes the first row that matches. The pairs are all different, so the order of the
// rows has no effect.
constexpr Entry kServices[] = {
    {0x21, 0x09, &DosServices::print_string}, {0x21, 0x25, &DosServices::set_vector},
    {0x21, 0x35, &DosServices::get_vector},   {0x21, 0x3D, &DosServices::open_file},
    {0x21, 0x3E, &DosServices::close_file},   {0x21, 0x3F, &DosServices::read_file},
    {0x21, 0x40, &DosServices::write_file},   {0x21, 0x42, &DosServices::seek_file},
    {0x21, 0x44, &DosServices::ioctl},        {0x21, 0x4C, &DosServices::exit_program},
    {0x16, 0x10, &DosServices::read_key},     {0x10, 0x02, &DosServices::set_cursor},
    {0x10, 0x03, &DosServices::get_cursor},   {0x10, 0x08, &DosServices::read_cell},
    {0x10, 0x0E, &DosServices::teletype},     {0x10, 0x0F, &DosServices::video_mode},
    {0x15, 0x86, &DosServices::wait},
};

}  // namespace

DosServices::DosServices(Machine& m, Cpu& cpu) : m_(m), cpu_(cpu) {}

// Keys are brought up to date on every call, ticks only once the clock reaches the time
// update_ticks() last returned. next_tick_ns_ starts at 0, so the first call always updates the
// ticks.
void DosServices::keep_bios_data() {
  uint64_t now = m_.clock.now_ns();
  m_.bios.update_keys(m_.keyboard, now);
  if (now < next_tick_ns_) return;
  next_tick_ns_ = m_.bios.update_ticks(now);
}

// Entries are appended and dispatch() takes the first match, so a second replacement for the same
// vector and AH is never reached.
void DosServices::replace(uint8_t vector, uint8_t ah, Service service) {
  replacements_.push_back({vector, ah, std::move(service)});
}

void DosServices::serve(uint8_t vector) {
  ++calls_;
  // The key holds the vector in its high byte and AH in its low byte: int 21h AH=3Fh is counted
  // under 213Fh.
  ++calls_by_service_[static_cast<uint16_t>(vector << 8 | ah())];
  // A clock that differs from the remembered time means something other than the branch below
  // moved it, so the streak restarts at 0. The call that notices this is not itself counted as
  // still.
  if (uint64_t now = m_.clock.now_ns(); now != still_since_ns_) {
    still_since_ns_ = now;
    still_calls_ = 0;
  } else {
    most_still_calls_ = std::max(most_still_calls_, ++still_calls_);
    // still_calls_ is not reset here, so once the streak has passed 262144 every further still
    // call moves the clock by another millisecond. This is done for the virtual clock only.
    if (still_calls_ > kStillCalls && m_.clock.mode() == ClockMode::Virtual) {
      m_.clock.advance_ns(kStillCallNs);
      still_since_ns_ = m_.clock.now_ns();  // the streak goes on: the time moved by it alone
    }
  }
  // A RunEnd thrown by a service stops here and is handed to the CPU rather than unwinding through
  // serve()'s caller. The BIOS data is still updated afterwards. Other exceptions pass through.
  try {
    dispatch(vector);
  } catch (const RunEnd& end) {
    cpu_.end_run(end);
  }
  keep_bios_data();
}

void DosServices::dispatch(uint8_t vector) {
  uint8_t function = ah();
  // Replacements are searched before the table, so they can override a built-in service. They
  // receive this object and can call the public method they stand in for.
  for (Replacement& r : replacements_) {
    if (r.vector == vector && r.ah == function) return r.service(*this);
  }
  for (const Entry& e : kServices) {
    if (e.vector == vector && e.ah == function) return (this->*e.run)();
  }
  unknown(vector);
}

void DosServices::unknown(uint8_t vector) {
  char text[96];
  std::snprintf(text, sizeof text, "int %02Xh AH=%02Xh at %s is not a service of this virtual PC",
                vector, ah(), cpu_.int_address().c_str());
  cpu_.stop_run(text);
}

void DosServices::fail(uint16_t code) {
  cpu_.set_reg(CpuReg::Ax, code);
  set_carry(true);
}

void DosServices::guest_fault(uint8_t vector, const std::string& what) {
  char text[64];
  std::snprintf(text, sizeof text, "int %02Xh AH=%02Xh at %s: ", vector, ah(),
                cpu_.int_address().c_str());
  // The reason is appended as a string, outside the fixed buffer, so a long one is not cut off.
  cpu_.stop_run(text + what);
}

// The limit counts the closing character: with 128, at most 127 characters can precede it. The
// offset is cut to 16 bits, so the byte after offset FFFFh is read from 0000h of the same segment.
std::optional<std::string> DosServices::guest_string(uint16_t segment, uint16_t offset, char end,
                                                     int limit) const {
  std::string out;
  for (int i = 0; i < limit; ++i) {
    char c = static_cast<char>(m_.memory.read8(segment, static_cast<uint16_t>(offset + i)));
    if (c == end) return out;
    out += c;
  }
  return std::nullopt;
}

void DosServices::to_stdout(const std::string& text) {
  std::string unix_text;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly followed by LF is dropped. A lone CR, or one that ends the text, is kept,
    // because each call looks at its own text alone.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unix_text += text[i];
  }
  m_.write_stdout(unix_text.data(), static_cast<int>(unix_text.size()));
}

uint8_t DosServices::active_page() const {
  return m_.memory.read8(AddressSpace::kBiosDataSegment, bda::kActivePage);
}

// ---- int 21h ----

void DosServices::print_string() {
  // The limit of 10000h visits each offset of the segment exactly once, so finding no $ means the
  // segment has none.
  std::optional<std::string> text =
      guest_string(cpu_.reg(CpuReg::Ds), cpu_.reg(CpuReg::Dx), '$', 0x10000);
  if (!text) return guest_fault(0x21, "the text has no closing $ in its segment");
  to_stdout(*text);
}

void DosServices::set_vector() {
  m_.instruction_boundary();
  uint8_t v = al();
  if (Trace* t = m_.trace()) t->setvect(v);
  // The vector table starts at 0000:0000 with four bytes per vector, offset first, then segment.
  // For vector 1Ch, DX goes to 0070h and DS to 0072h.
  m_.memory.write16(0, static_cast<uint16_t>(v * 4), cpu_.reg(CpuReg::Dx));
  m_.memory.write16(0, static_cast<uint16_t>(v * 4 + 2), cpu_.reg(CpuReg::Ds));
}

void DosServices::get_vector() {
  m_.instruction_boundary();
  uint8_t v = al();
  if (Trace* t = m_.trace()) t->getvect(v);
  cpu_.set_reg(CpuReg::Bx, m_.memory.read16(0, static_cast<uint16_t>(v * 4)));
  cpu_.set_reg(CpuReg::Es, m_.memory.read16(0, static_cast<uint16_t>(v * 4 + 2)));
}

// The disk is the program's folder, read only: a name that is not a DOS
// name of a file there is not found, and only reading is allowed.
void DosServices::open_file() {
  // The low three bits of AL are the access mode and the higher bits are ignored: AL=40h opens for
  // reading. Modes 1 and 2 ask for writing and are denied; 3 to 7 are not valid modes.
  uint8_t access = al() & 0x07;
  if (access > 2) return fail(kErrorBadAccessCode);
  if (access != 0) return fail(kErrorAccessDenied);
  std::optional<std::string> name =
      guest_string(cpu_.reg(CpuReg::Ds), cpu_.reg(CpuReg::Dx), '\0', kMaxName);
  if (!name) return fail(kErrorFileNotFound);
  // This comes before the lookup, so with 15 files open even a missing name reports too many open
  // files.
  if (m_.files_open() >= kMaxOpenFiles) return fail(kErrorTooManyOpen);
  int handle = m_.open_file(name->c_str(), Machine::FileNames::DosInFolder);
  if (handle < 0) return fail(kErrorFileNotFound);
  cpu_.set_reg(CpuReg::Ax, static_cast<uint16_t>(handle + kFirstFileHandle));
  set_carry(false);
}

// Undoes the shift open_file() applies: guest handle 5 is the machine's file 0.
int DosServices::file_of(uint16_t handle) const {
  int file = handle - kFirstFileHandle;
  return m_.file_is_open(file) ? file : -1;
}

void DosServices::close_file() {
  uint16_t handle = cpu_.reg(CpuReg::Bx);
  if (handle < kStdDevices) return set_carry(false);  // a device: nothing to close here
  int file = file_of(handle);
  if (file < 0) return fail(kErrorBadHandle);
  m_.close_file(file);
  set_carry(false);
}

void DosServices::read_file() {
  uint16_t handle = cpu_.reg(CpuReg::Bx);
  uint16_t count = cpu_.reg(CpuReg::Cx);
  uint16_t segment = cpu_.reg(CpuReg::Ds);
  uint16_t offset = cpu_.reg(CpuReg::Dx);
  if (handle < kStdDevices) return fail(kErrorAccessDenied);  // no input for the guest
  int file = file_of(handle);
  if (file < 0) return fail(kErrorBadHandle);
  std::vector<uint8_t> bytes(count);
  int n = m_.read_file(file, bytes.data(), count);
  if (n < 0) return fail(kErrorAccessDenied);
  // Copying byte by byte lets the offset wrap within the segment instead of running into the next
  // one. AX then reports n, which may be less than the count asked for.
  for (int i = 0; i < n; ++i)
    m_.memory.write8(segment, static_cast<uint16_t>(offset + i), bytes[static_cast<size_t>(i)]);
  bytes_read_ += static_cast<uint64_t>(n);
  cpu_.set_reg(CpuReg::Ax, static_cast<uint16_t>(n));
  set_carry(false);
}

// Standard output and standard error go to the harness's standard output;
// nothing else takes writes (the files are open for reading only).
void DosServices::write_file() {
  uint16_t handle = cpu_.reg(CpuReg::Bx);
  uint16_t count = cpu_.reg(CpuReg::Cx);
  // A handle with no open file is reported as bad. Open files and the devices 0, 3 and 4 exist but
  // take no writes, so they get access denied.
  if (handle >= kStdDevices && file_of(handle) < 0) return fail(kErrorBadHandle);
  if (handle != kStdout && handle != kStderr) return fail(kErrorAccessDenied);
  std::string text;
  for (uint16_t i = 0; i < count; ++i)
    text += static_cast<char>(
        m_.memory.read8(cpu_.reg(CpuReg::Ds), static_cast<uint16_t>(cpu_.reg(CpuReg::Dx) + i)));
  to_stdout(text);
  // The full count is reported although to_stdout() may drop CRs: for "AB", CR, LF the guest is
  // told 4 while 3 bytes go out. A smaller number would look like a short write.
  cpu_.set_reg(CpuReg::Ax, count);
  set_carry(false);
}

void DosServices::seek_file() {
  int file = file_of(cpu_.reg(CpuReg::Bx));
  // CX:DX is a signed distance: CX=FFFFh with DX=FFF0h means 16 bytes back.
  int32_t offset =
      static_cast<int32_t>((uint32_t{cpu_.reg(CpuReg::Cx)} << 16) | cpu_.reg(CpuReg::Dx));
  if (file < 0) return fail(kErrorBadHandle);
  if (al() > 2) return fail(kErrorBadFunction);
  int32_t at = m_.seek_file(file, al(), offset);
  if (at < 0) return fail(kErrorBadFunction);  // before the start of the file
  // The new position returns in DX:AX: 12345h gives DX=0001h and AX=2345h.
  cpu_.set_reg(CpuReg::Ax, static_cast<uint16_t>(at));
  cpu_.set_reg(CpuReg::Dx, static_cast<uint16_t>(static_cast<uint32_t>(at) >> 16));
  set_carry(false);
}

// Device information: every handle, standard output included, reads as a
// file; the harness keeps standard output, as a redirection would.
void DosServices::ioctl() {
  if (al() != 0) return unknown(0x21);
  uint16_t handle = cpu_.reg(CpuReg::Bx);
  if (handle >= kStdDevices && file_of(handle) < 0) return fail(kErrorBadHandle);
  cpu_.set_reg(CpuReg::Dx, 0);
  set_carry(false);
}

void DosServices::exit_program() {
  m_.exit_program(al());
}

// ---- int 16h: the BIOS's key word, scan code and character, as the
// keyboard buffer holds it ----

void DosServices::read_key() {
  // The head and tail lie in memory the guest can write, so they are checked before a key is taken
  // through them.
  if (!m_.bios.key_buffer_valid()) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "the keyboard buffer's head (0040:001A = %04X) or tail (0040:001C = %04X) lies "
                  "outside the buffer (001E-003D)",
                  m_.memory.read16(AddressSpace::kBiosDataSegment, bda::kKeyHead),
                  m_.memory.read16(AddressSpace::kBiosDataSegment, bda::kKeyTail));
    return guest_fault(0x16, text);
  }
  cpu_.set_reg(CpuReg::Ax, m_.read_key());
}

// ---- int 10h: the cursor of each page in the BIOS data area ----

namespace {
// BH selects one of eight pages, two bytes each: page 2 is at kCursorPage0 + 4. The mask keeps the
// address among those eight words, so BH=8 means page 0.
uint16_t cursor_word_of(uint16_t bx) {
  return static_cast<uint16_t>(bda::kCursorPage0 + ((bx >> 8) & 7) * 2);
}
}  // namespace

// DX is stored unchecked, row in the high byte and column in the low; read_cell() splits it the
// same way.
void DosServices::set_cursor() {
  m_.memory.write16(AddressSpace::kBiosDataSegment, cursor_word_of(cpu_.reg(CpuReg::Bx)),
                    cpu_.reg(CpuReg::Dx));
}

void DosServices::get_cursor() {
  cpu_.set_reg(CpuReg::Dx, m_.memory.read16(AddressSpace::kBiosDataSegment,
                                            cursor_word_of(cpu_.reg(CpuReg::Bx))));
  cpu_.set_reg(CpuReg::Cx, 0x0607);
}

void DosServices::read_cell() {
  uint16_t cursor =
      m_.memory.read16(AddressSpace::kBiosDataSegment, cursor_word_of(cpu_.reg(CpuReg::Bx)));
  int column = cursor & 0xFF;
  int row = cursor >> 8;
  // A row has 80 cells of two bytes, character then attribute: row 2, column 5 lies 330 bytes into
  // the page.
  uint16_t at = static_cast<uint16_t>(m_.page_offset() + (row * 80 + column) * 2);
  uint8_t character = m_.memory.read8(m_.video_segment(), at);
  uint8_t attribute = m_.memory.read8(m_.video_segment(), static_cast<uint16_t>(at + 1));
  cpu_.set_reg(CpuReg::Ax, static_cast<uint16_t>(attribute << 8 | character));
}

void DosServices::teletype() {
  if (al() != 7) return unknown(0x10);  // the program prints only its bell this way
  ++m_.bells;
}

void DosServices::video_mode() {
  bool mono = m_.video_segment() == AddressSpace::kMonoSegment;
  // AH is the column count, 50h or 80, and AL the mode, 7 for monochrome and 3 for colour. BH then
  // gets the active page while BL is kept.
  cpu_.set_reg(CpuReg::Ax, mono ? 0x5007 : 0x5003);
  cpu_.set_reg(CpuReg::Bx,
               static_cast<uint16_t>((active_page() << 8) | (cpu_.reg(CpuReg::Bx) & 0xFF)));
}

// ---- int 15h ----

void DosServices::wait() {
  uint32_t us = (uint32_t{cpu_.reg(CpuReg::Cx)} << 16) | cpu_.reg(CpuReg::Dx);
  // Microseconds are rounded up, so a wait is never shortened: 1 gives 1 ms, 1001 gives 2 ms. The
  // sum is done in 64 bits because adding 999 near the 32-bit maximum would wrap to almost no
  // wait.
  m_.delay_ms(static_cast<unsigned>((uint64_t{us} + 999) / 1000));
  set_carry(false);
}

}  // namespace vpc
