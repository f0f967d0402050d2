// SPDX-License-Identifier: GPL-2.0-or-later
// DOS text streams over the target's raw files: carriage returns dropped, a
// byte 0x1A ends the file. A few streams from a fixed pool, no heap.
#include "platform.h"

namespace vulm {

enum {
  kReadBytes = 512,  // one read of the file
  // read_plain_line appends a read to what the buffer holds while two fit,
  // then moves the unread part of the line (at most this) to the start.
  kLineRoom = 300,
  kBufferBytes = kLineRoom + 2 * kReadBytes,
};

struct TextFile {
  bool open;  // the slot is in use (the pool is zero at program start)
  int handle;
  int position;
  int length;
  bool at_end;    // end of file, a 0x1A byte or a read error seen
  bool end_mark;  // it was a 0x1A byte
  bool read_end;  // a read has found the file's end: the next is not made
  unsigned char buffer[kBufferBytes];
};

namespace {

enum { kMaxStreams = 4 };
TextFile streams[kMaxStreams];

// The next read of the file into the buffer at offset; false at its end or
// on an error (the stream's end, as fgets sees it, once the buffer is read).
bool read_more(TextFile* f, int offset) {
  int n = f->read_end ? 0 : target::file_read(f->handle, f->buffer + offset, kReadBytes);
  if (n <= 0) {
    f->read_end = true;
    return false;
  }
  f->length = offset + n;
  return true;
}

// The next byte of the stream, or -1 at its end.
int next_byte(TextFile* f) {
  if (f->at_end) return -1;
  if (f->position == f->length) {
    if (!read_more(f, 0)) {
      f->at_end = true;
      return -1;
    }
    f->position = 0;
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
    if (f.open) continue;
    int handle = target::file_open(name);
    if (handle < 0) return nullptr;
    f.open = true;
    f.handle = handle;
    f.position = f.length = 0;
    f.at_end = f.end_mark = f.read_end = false;
    return &f;
  }
  return nullptr;
}

int read_line(char* buffer, int limit, TextFile* file, int* text_length) {
  if (file == nullptr || limit < 2) return 0;
  int n = 0;
  int first_zero = -1;
  bool line_done = false;
  while (n < limit - 1 && !file->at_end && !line_done) {
    if (file->position == file->length) {
      if (next_byte(file) < 0) break;  // refills, or finds the end
      --file->position;                // the byte is read again below
    }
    const char* p = reinterpret_cast<const char*>(file->buffer) + file->position;
    int run = file->length - file->position;
    if (run > limit - 1 - n) run = limit - 1 - n;
    const char* end = p + run;
    // Runs of plain bytes are copied straight from the buffer; only bytes
    // below 0x20 (line feed, carriage return, 0x1A, a zero) need a closer look.
    while (p < end) {
      int plain = copy_plain_text(buffer + n, p, static_cast<int>(end - p));
      p += plain;
      n += plain;
      if (p == end) break;
      unsigned char c = static_cast<unsigned char>(*p++);
      if (c == '\r') continue;  // the outer loop reads on to fill the limit
      if (c == 0x1A) {
        file->at_end = file->end_mark = true;
        line_done = true;
        break;
      }
      if (c == 0 && first_zero < 0) first_zero = n;
      buffer[n++] = static_cast<char>(c);
      if (c == '\n') {
        line_done = true;
        break;
      }
    }
    file->position = static_cast<int>(p - reinterpret_cast<const char*>(file->buffer));
  }
  if (n == 0) return 0;
  buffer[n] = '\0';
  if (text_length != nullptr) *text_length = first_zero < 0 ? n : first_zero;
  return n;
}

char* fgets(char* buffer, int limit, TextFile* file) {
  return read_line(buffer, limit, file) > 0 ? buffer : nullptr;
}

const char* read_plain_line(TextFile* file, int limit, int* count) {
  if (file == nullptr || file->at_end) return nullptr;
  if (file->position == file->length) {
    if (!read_more(file, 0)) return nullptr;  // read_line finds the end
    file->position = 0;
  }
  int start = file->position;
  int plain =
      find_control(reinterpret_cast<const char*>(file->buffer) + start, file->length - start);
  if (start + plain == file->length) {
    // The line goes on in the file's next read, which fgets would make for
    // this line too: after what the buffer holds, or when it would not fit,
    // after the line's part moved to the buffer's start.
    if (plain >= limit - 1) return nullptr;
    if (file->length + kReadBytes > kBufferBytes) {
      __builtin_memmove(file->buffer, file->buffer + start, static_cast<size_t>(plain));
      file->position = start = 0;
      file->length = plain;
    }
    int read_at = file->length;
    if (!read_more(file, read_at)) return nullptr;
    plain +=
        find_control(reinterpret_cast<const char*>(file->buffer) + read_at, file->length - read_at);
    if (start + plain == file->length) return nullptr;
  }
  // fgets's piece is these characters and a line feed: after a line feed,
  // or a carriage return and a line feed, within its limit.
  int end = start + plain;
  int line_end = end + 1;
  if (file->buffer[end] == '\r' && line_end < file->length && file->buffer[line_end] == '\n')
    ++line_end;
  else if (file->buffer[end] != '\n')
    return nullptr;
  if (plain + 1 > limit - 1) return nullptr;
  file->position = line_end;
  *count = plain;
  return reinterpret_cast<const char*>(file->buffer) + start;
}

int fseek(TextFile* file, long offset, int whence) {
  if (file == nullptr || offset != 0 || whence != kSeekStart) return -1;
  if (target::file_rewind(file->handle) != 0) return -1;
  file->position = file->length = 0;
  file->at_end = file->end_mark = file->read_end = false;
  return 0;
}

int fileno(TextFile* file) {
  return file == nullptr || !file->open ? -1 : file->handle;
}

bool text_after_end_mark(TextFile* file) {
  if (file == nullptr || !file->end_mark) return false;
  for (;;) {
    for (; file->position < file->length; ++file->position) {
      unsigned char c = file->buffer[file->position];
      if (c != 0x1A && c != '\r' && c != '\n') return true;
    }
    if (!read_more(file, 0)) return false;
    file->position = 0;
  }
}

int fclose(TextFile* file) {
  if (file == nullptr || !file->open) return -1;
  target::file_close(file->handle);
  file->open = false;
  return 0;
}

void close_all_streams() {
  for (TextFile& f : streams)
    if (f.open) fclose(&f);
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
