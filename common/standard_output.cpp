// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace host {
namespace {

constexpr size_t kBufferBytes = 64 * 1024;

// Standard output is the process's: so is what became of it.
int first_error = 0;
bool said = false;

void note(int error) {
  if (first_error != 0) return;
  // A failure whose cause an earlier buffered write took with it: a closed
  // standard output, or the device's.
  if (error == 0) error = ::fcntl(STDOUT_FILENO, F_GETFD) == -1 ? EBADF : EIO;
  first_error = error;
}

void flush() {
  errno = 0;
  std::cout.flush();  // the same stream as stdout (synced with stdio)
  if (std::cout.fail()) note(errno);
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) note(errno);
}

std::string message() {
  return std::string("cannot write standard output: ") + std::strerror(first_error);
}

}  // namespace

void start_checked_stdout() {
  std::signal(SIGPIPE, SIG_IGN);
  static char buffer[kBufferBytes];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void write_stdout(const char* data, size_t n) {
  if (n == 0) return;
  errno = 0;
  if (std::fwrite(data, 1, n, stdout) != n || std::fflush(stdout) != 0) note(errno);
}

std::string stdout_failure() {
  flush();
  if (first_error == 0) return {};
  said = true;
  return message();
}

int finish_stdout(const char* program, int status) {
  flush();
  errno = 0;
  if (std::fclose(stdout) != 0) note(errno);
  if (first_error == 0) return status;
  if (!said) std::fprintf(stderr, "%s: %s\n", program, message().c_str());
  return kStatusOutputError;
}

}  // namespace host
