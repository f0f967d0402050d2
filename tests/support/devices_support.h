// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the probe, hook and link-check tests: a valid firmware file, a
// machine with the devices a test names, a run that lets the test look at
// the machine at chosen trace events (the screen as it was when a port was
// written, say), and readers for traces and screens.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "vpc/board/cp437.h"
#include "vpc/machine.h"

namespace devices_support {

// A firmware file as the simulated drive takes it: header, checksum line,
// final line and one page, each with its checksum slot at 0000.
inline const std::string kFirmware =
    "5652"
    "01"
    "00"
    "5441"
    "0106"
    "000C"
    "0000"
    "\n"
    "5652"
    "02"
    "00"
    "00000000"
    "0018"
    "000000000000000000000000"
    "0000"
    "\n"
    "5652"
    "03"
    "00"
    "00000000"
    "000C"
    "0000"
    "\n"
    "5652"
    "00"
    "00"
    "00000000"
    "0010"
    "DEADBEEF"
    "0000"
    "\n";

struct Device {
  int position;
  vpc::DeviceKind kind;
  uint32_t reset_busy_reads = 2;
  int irq = -1;
  uint32_t irqs_per_command = 1;
  bool stuck_busy = false;
};

inline vpc::MachineConfig machine_with(const std::vector<Device>& devices) {
  vpc::MachineConfig m;
  for (const Device& d : devices) {
    vpc::DeviceConfig c;
    c.position = d.position;
    c.kind = d.kind;
    c.reset_busy_reads = d.reset_busy_reads;
    c.irq = d.irq;
    c.irqs_per_command = d.irqs_per_command;
    c.faults.stuck_busy = d.stuck_busy;
    m.devices.push_back(c);
  }
  return m;
}

// Called for every trace line as it is written, with the machine as it is
// at that moment (a port write's line comes before the write takes effect).
using TraceObserver = std::function<void(const std::string& line, vpc::Machine& m)>;

struct ObservedRun {
  std::unique_ptr<vpc::Machine> machine;
  host::RunOutcome outcome;
  std::string trace;
  std::vector<std::string> lines() const { return testing_support::trace_lines(trace); }
};

namespace detail {

struct Sink {
  TraceObserver observer;
  vpc::Machine* machine = nullptr;
  std::string all;
  std::string pending;
};

inline ssize_t sink_write(void* cookie, const char* data, size_t size) {
  Sink& sink = *static_cast<Sink*>(cookie);
  sink.all.append(data, size);
  sink.pending.append(data, size);
  for (size_t end; (end = sink.pending.find('\n')) != std::string::npos;) {
    std::string line = sink.pending.substr(0, end);
    sink.pending.erase(0, end + 1);
    if (sink.observer) sink.observer(line, *sink.machine);
  }
  return static_cast<ssize_t>(size);
}

}  // namespace detail

// A scripted run, traced; prepare may change the machine before it starts.
inline ObservedRun run_observed(const testing_support::Scenario& s, TraceObserver observer = {},
                                const std::function<void(vpc::Machine&)>& prepare = {}) {
  ObservedRun r;
  r.machine = std::make_unique<vpc::Machine>(s.machine, vpc::ClockMode::Virtual, s.state_dir);
  for (const vpc::TimedKey& k : vpc::parse_key_script(s.keys)) r.machine->keyboard.push(k);
  r.machine->set_directory(s.dir);
  r.machine->set_deadline_ms(s.timeout_ms);
  if (prepare) prepare(*r.machine);

  detail::Sink sink{std::move(observer), r.machine.get(), {}, {}};
  cookie_io_functions_t io{nullptr, detail::sink_write, nullptr, nullptr};
  std::FILE* stream = fopencookie(&sink, "w", io);
  setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
  vpc::Trace trace(stream);
  r.machine->set_trace(&trace);
  r.outcome = host::run_program(*r.machine, s.words);
  r.machine->set_trace(nullptr);
  std::fclose(stream);
  r.trace = sink.all;
  return r;
}

// Characters of a screen row from column first to last (1-based).
inline std::string screen_text(const vpc::Machine& m, int row, int first, int last) {
  std::string out;
  for (int c = first; c <= last; ++c) vpc::append_cp437_utf8(out, m.cell_char(c - 1, row - 1));
  return out;
}

// The lines from the first one equal to from (included) on, up to and
// including the first one after it equal to to; empty if either is missing.
inline std::vector<std::string> slice(const std::vector<std::string>& lines,
                                      const std::string& from, const std::string& to,
                                      int skip_to = 0) {
  size_t begin = 0;
  while (begin < lines.size() && lines[begin] != from) ++begin;
  if (begin == lines.size()) return {};
  for (size_t end = begin + 1; end < lines.size(); ++end) {
    if (lines[end] == to && skip_to-- == 0)
      return std::vector<std::string>(lines.begin() + static_cast<long>(begin),
                                      lines.begin() + static_cast<long>(end) + 1);
  }
  return {};
}

// Reads a golden trace, one event a line; lines starting with # label the
// steps and are left out.
inline std::vector<std::string> golden_trace(const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& line : testing_support::trace_lines(testing_support::read_file(
           std::string(VULM_SOURCE_DIR) + "/tests/golden/traces/" + name)))
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

}  // namespace devices_support
