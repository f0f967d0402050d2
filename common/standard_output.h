// SPDX-License-Identifier: GPL-2.0-or-later
// Standard output of our programs, checked: a write, flush or close that
// fails (a full disk, a reader that went away) is an output failure, never
// lost and never the end of the process. SIGPIPE is ignored, so a broken
// pipe is a failed write like any other; the program goes on as it would
// and ends with 74, the cause on standard error.
#pragma once

#include <cstddef>
#include <string>

namespace host {

// Every program's status when what it writes cannot be written: sysexits'
// EX_IOERR. The exit statuses' table (host/view/exit_statuses.h) names it.
inline constexpr int kStatusOutputError = 74;

// What a program does first: a reader that goes away makes writes fail
// (EPIPE) instead of ending the process, and standard output is buffered
// whole (64 KiB), so that what the C library writes for us (a help text) fails
// at the flush, where its cause is still known.
void start_checked_stdout();

// Writes to standard output and flushes; the first failure is kept.
void write_stdout(const char* data, size_t n);

// Flushes standard output: "cannot write standard output: CAUSE" for the
// first failure of a write or flush so far, or empty. A failure returned
// here counts as said.
std::string stdout_failure();

// A program's last step: flushes and closes standard output. On any failure
// of it the status becomes kStatusOutputError (74), and one not yet said is said on standard
// error ("mkvrd: cannot write standard output: No space left on device").
int finish_stdout(const char* program, int status);

}  // namespace host
