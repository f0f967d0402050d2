// SPDX-License-Identifier: GPL-2.0-or-later
// The PC as the program sees it: DOS, BIOS, ports, vectors, text memory,
// keyboard, clock and files. The program's modules reach the machine only
// through this header. Each target (the virtual PC, real DOS) implements the
// "target" block at the end; everything else is shared, freestanding code.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

namespace vulm {

// ---- Console (80 x 25, positions 1-based, column first) -------------------
void clrscr();
void gotoxy(int x, int y);
void textcolor(int color);
void textbackground(int color);
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int putch(int c);
int getch();
// The scan code of an extended key whose 0 getch has returned, or -1.
extern int pending_scan_code;
#if defined(VULM_TARGET_DOS)
// 0x40, the BIOS data area's segment, in memory: FS is loaded from it
// directly, so no register has to be set to it around every key test.
extern const uint16_t bios_data_segment;
// A key waits when the BIOS keyboard buffer's head and tail words differ:
// the test the drive phases make at every turn, inline and without a BIOS
// call.
inline __attribute__((always_inline)) int kbhit() {
  if (pending_scan_code >= 0) return 1;
  // The compare against the tail's word in memory leaves its answer in the
  // flags, so the caller's branch follows it directly. The words are the
  // BIOS's, no object of the program: volatile re-reads them every time, and
  // without a memory clobber the caller may keep its own variables in
  // registers around the test.
  uint16_t head;
  bool differ;
  asm volatile("movw %2, %%fs\n\tmovw %%fs:0x1A, %0\n\tcmpw %%fs:0x1C, %0"
               : "=&r"(head), "=@ccne"(differ)
               : "m"(bios_data_segment));
  return differ;
}
#else
int kbhit();
#endif
void delay(unsigned milliseconds);

// ---- Ports and interrupts --------------------------------------------------
#if defined(VULM_TARGET_DOS)
// On DOS each is one instruction, inlined where it is used: the byte
// exchange is made of them, and a call around each would cost more than
// the port access itself on the PCs this program is for.
inline uint8_t inportb(uint16_t port) {
  uint8_t value;
  asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
  return value;
}
inline void outportb(uint16_t port, uint8_t value) {
  asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}
// A port number moved by delta for the next port instruction. On DOS the
// number stays in DX, where IN and OUT take it: one INC or DEC a step,
// instead of a fresh sum from the channel's base for every access.
inline __attribute__((always_inline)) uint16_t port_step(uint16_t port, int delta) {
  port = static_cast<uint16_t>(port + delta);
  asm("" : "+d"(port));
  return port;
}
inline void disable() {  // interrupts off
  asm volatile("cli" : : : "memory");
}
inline void enable() {  // interrupts on
  asm volatile("sti" : : : "memory");
}
#else
uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);
void disable();  // interrupts off
void enable();   // interrupts on
inline uint16_t port_step(uint16_t port, int delta) {
  return static_cast<uint16_t>(port + delta);
}
#endif

// An interrupt routine of the program. What a vector holds is a vector_t: on
// the virtual PC that is the routine itself, on DOS a far pointer.
typedef void (*isr_t)();
#if defined(VULM_TARGET_DOS)
typedef uint32_t vector_t;
void _dos_setvect(uint8_t vector, isr_t routine);
#else
typedef isr_t vector_t;
#endif
vector_t _dos_getvect(uint8_t vector);
void _dos_setvect(uint8_t vector, vector_t routine);

// ---- Real-mode memory: BIOS data area words, text video memory -------------
uint16_t peek(uint16_t segment, uint16_t offset);  // one 16-bit word
uint8_t peekb(uint16_t segment, uint16_t offset);
void pokeb(uint16_t segment, uint16_t offset, uint8_t value);
// One text cell: character then attribute, as they lie in text memory.
void poke_cell(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute);

// ---- Files ----------------------------------------------------------------
struct TextFile;                                      // an open DOS text stream
TextFile* fopen(const char* name, const char* mode);  // mode "rt" only
char* fgets(char* buffer, int limit, TextFile* file);
// fgets that says what it read: the bytes stored in buffer (0 at the end of
// the file, when fgets returns nullptr), and in *text_length (when given)
// the text's length up to its first zero byte, as strlen would measure it.
int read_line(char* buffer, int limit, TextFile* file, int* text_length = nullptr);
// The next line where it lies, when fgets would give it as it is: count
// characters of 0x20 and above, then a line feed (or a carriage return and
// a line feed), the piece within limit. Returns the characters, valid until
// the next read of the stream, and moves past the line. nullptr, and the
// stream where it was, for any other line (read_line reads it). A line that
// goes on in the file's next read is completed by that read first, which
// fgets would make for the same line: the reads of the file stay the same.
const char* read_plain_line(TextFile* file, int limit, int* count);
int fseek(TextFile* file, long offset, int whence);  // offset 0 from the start only
int fclose(TextFile* file);
int fileno(TextFile* file);  // the stream's handle, for filelength
// True when the stream's text ended at a 0x1A byte that is followed by
// anything but more 0x1A bytes, carriage returns and line feeds (reads the
// rest of the file; call once the text is read).
bool text_after_end_mark(TextFile* file);
void close_all_streams();  // program start and end
enum { kSeekStart = 0 };   // fseek: from the start of the file
enum { kReadOnly = 0 };    // open: read only
int open(const char* name, int access);
int32_t filelength(int handle);
int close(int handle);

// ---- Standard output, exit -------------------------------------------------
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void exit(int status);

// ---- Text helpers (shared code) --------------------------------------------
char* itoa(int value, char* buffer, int radix);  // radix 16: unsigned, lower case
int toupper(int c);
char* strcpy(char* to, const char* from);
char* strcat(char* to, const char* from);
char* strncat(char* to, const char* from, size_t count);
size_t strlen(const char* text);
int strcmp(const char* a, const char* b);
void* memset(void* to, int value, size_t count);

// ---- Runs of text, a word at a time (each target its fastest way) ---------
// The index of the first byte of from below 0x20 (line feed, carriage
// return, 0x1A, a zero), or count.
int find_control(const char* from, int count);
// The bytes of from before that index copied to to; returns their count.
int copy_plain_text(char* to, const char* from, int count);
// True when all count characters of text are upper-case hex digits ('0' to
// '9', 'A' to 'F'). *word_sum (when given) receives the 16-bit sum of the
// big-endian words their digit pairs spell, an odd last byte a high half
// (count even; a last odd digit is left out).
bool upper_hex(const char* text, int count, uint16_t* word_sum);
// A digit's value, and the value times 16, each kept in 8 bits.
struct DigitValues {
  int8_t value[256];
  uint8_t high[256];
};
// bytes bytes from 2 * bytes digits: out[k] = high[text[2k]] + value[text[2k +
// 1]], in 8 bits. Returns the 16-bit sum of the big-endian words they make,
// an odd last byte a high half.
uint16_t decode_pairs(const char* text, int bytes, unsigned char* out, const DigitValues& digits);

// Formats %s %d %u %x %X %c %% (with optional width and '0' flag) into
// buffer, at most size-1 characters; returns the length written.
int vformat(char* buffer, int size, const char* format, va_list args);

// ---- What each target provides to the shared code --------------------------
namespace target {
// A console service starts: an instruction boundary, where the virtual PC
// delivers pending interrupts (nothing to do on a real PC).
void console_service();
// The console's cursor moved (DOS moves the hardware cursor; the virtual PC
// keeps it for its dumps). Column and row 1-based.
void cursor_moved(int column, int row);
// Text that went to standard output, after it was drawn on the console.
void stdout_written(const char* text, int length);
// A bell (code 7) was printed.
void bell();
// The next key from the BIOS's keyboard buffer, waiting for one (int 16h
// AH=10h): scan code high, character low.
uint16_t read_key();
// Raw files in the current directory: a handle >= 0, or -1.
int file_open(const char* name);
// Bytes read into buffer, 0 at the end of the file, -1 on a read error.
int file_read(int handle, void* buffer, int count);
int file_rewind(int handle);      // 0, or -1
int32_t file_length(int handle);  // -1 on error
void file_close(int handle);
}  // namespace target

}  // namespace vulm
