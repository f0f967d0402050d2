// SPDX-License-Identifier: GPL-2.0-or-later
// DOS text streams over the target's raw files: carriage returns dropped, a
// byte 0x1A ends the file. A few streams from a fixed pool, no heap.
#include "platform.h"

namespace vulm {

struct TextFile {
  int handle;  // -1 when the slot is free
  int position;
  int length;
  bool at_end;    // end of file, a 0x1A byte or a read error seen
  bool end_mark;  // it was a 0x1A byte
  unsigned char buffer[512];
};

namespace {

enum { kMaxStreams = 4 };
TextFile streams[kMaxStreams] = {{-1}, {-1}, {-1}, {-1}};

// The next byte of the stream, or -1 at its end.
int next_byte(TextFile* f) {
  if (f->at_end) return -1;
  if (f->position == f->length) {
    int n = target::file_read(f->handle, f->buffer, sizeof f->buffer);
    if (n <= 0) {
      f->at_end = true;
      return -1;
    }
    f->position = 0;
    f->length = n;
  }
  int c = f->buffer[f->position++];
  if (c == 0x1A) {
    f->at_end = f->end_mark = true;
    return -1;
  }
  return c;
}

}  // namespace

TextFile* fopen(const char* name, const char* mode) {
  if (mode[0] != 'r') return nullptr;  // the program only reads
  for (TextFile& f : streams) {
    if (f.handle >= 0) continue;
    int handle = target::file_open(name);
    if (handle < 0) return nullptr;
    f.handle = handle;
    f.position = f.length = 0;
    f.at_end = f.end_mark = false;
    return &f;
  }
  return nullptr;
}

char* fgets(char* buffer, int limit, TextFile* file) {
  if (file == nullptr || limit < 2) return nullptr;
  int n = 0;
  while (n < limit - 1 && !file->at_end) {
    if (file->position == file->length) {
      if (next_byte(file) < 0) break;  // refills, or finds the end
      --file->position;                // the byte is read again below
    }
    // Copy a run of plain bytes straight from the buffer; only bytes below
    // 0x20 (line feed, carriage return, 0x1A) need a closer look.
    const unsigned char* p = file->buffer + file->position;
    int run = file->length - file->position;
    if (run > limit - 1 - n) run = limit - 1 - n;
    const unsigned char* end = p + run;
    bool line_done = false;
    // Eight, then four bytes at a time while none of them is below 0x20.
    while (end - p >= 8) {
      uint32_t low, high;
      __builtin_memcpy(&low, p, 4);
      __builtin_memcpy(&high, p + 4, 4);
      if ((((low - 0x20202020u) & ~low) | ((high - 0x20202020u) & ~high)) & 0x80808080u) break;
      __builtin_memcpy(buffer + n, p, 8);
      p += 8;
      n += 8;
    }
    while (end - p >= 4) {
      uint32_t word;
      __builtin_memcpy(&word, p, 4);
      if (((word - 0x20202020u) & ~word & 0x80808080u) != 0) break;
      __builtin_memcpy(buffer + n, &word, 4);
      p += 4;
      n += 4;
    }
    while (p < end) {
      unsigned char c = *p++;
      if (c >= 0x20) {
        buffer[n++] = static_cast<char>(c);
        continue;
      }
      if (c == '\r') continue;  // the outer loop reads on to fill the limit
      if (c == 0x1A) {
        file->at_end = file->end_mark = true;
        line_done = true;
        break;
      }
      buffer[n++] = static_cast<char>(c);
      if (c == '\n') {
        line_done = true;
        break;
      }
    }
    file->position = static_cast<int>(p - file->buffer);
    if (line_done) break;
  }
  if (n == 0) return nullptr;
  buffer[n] = '\0';
  return buffer;
}

int fseek(TextFile* file, long offset, int whence) {
  if (file == nullptr || offset != 0 || whence != kSeekStart) return -1;
  if (target::file_rewind(file->handle) != 0) return -1;
  file->position = file->length = 0;
  file->at_end = file->end_mark = false;
  return 0;
}

int fileno(TextFile* file) {
  return file == nullptr ? -1 : file->handle;
}

bool text_after_end_mark(TextFile* file) {
  if (file == nullptr || !file->end_mark) return false;
  for (;;) {
    for (; file->position < file->length; ++file->position) {
      unsigned char c = file->buffer[file->position];
      if (c != 0x1A && c != '\r' && c != '\n') return true;
    }
    int n = target::file_read(file->handle, file->buffer, sizeof file->buffer);
    if (n <= 0) return false;
    file->position = 0;
    file->length = n;
  }
}

int fclose(TextFile* file) {
  if (file == nullptr || file->handle < 0) return -1;
  target::file_close(file->handle);
  file->handle = -1;
  return 0;
}

void close_all_streams() {
  for (TextFile& f : streams)
    if (f.handle >= 0) fclose(&f);
}

int open(const char* name, int /*access*/) {
  return target::file_open(name);
}

int32_t filelength(int handle) {
  return target::file_length(handle);
}

int close(int handle) {
  if (handle < 0) return -1;
  target::file_close(handle);
  return 0;
}

}  // namespace vulm
