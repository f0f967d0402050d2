// SPDX-License-Identifier: GPL-2.0-or-later
// vulm-port-script: runs a fixed script of port accesses on a virtual PC
// built from a machine file, its channels virtual or passed through to the
// real (emulated) PC's, and writes every value read and every interrupt in
// the trace format, with the script's comment lines naming the steps. The
// conformance check (tests/qemu/conformance.py) runs one script in a QEMU
// and a Bochs guest and on the virtual PC and compares the traces.
//
//   vulm-port-script MACHINE.toml SCRIPT
//
// Script lines: "out PORT VALUE", "in PORT [COUNT]", "inw PORT [COUNT]" (16-bit
// reads), "delay MS" (hex port and value, decimal count and milliseconds),
// "# a step's name", blank lines.
// Interrupts are delivered to the BIOS routines at the next access, as for
// the program. The script is a regular file (a FIFO or a device is refused
// unopened, so nothing blocks), read a line at a time: at most kMaxLines
// lines of at most kMaxLineBytes bytes. Exit status 0, or 64 with a message
// for a bad script or machine file, naming the script's line where one is at
// fault or could not be read.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/regular_file.h"
#include "host/linux/ioport_access.h"
#include "vpc/machine.h"

namespace {

constexpr int kUsageError = 64;
constexpr long kMaxCount = 1000000;
constexpr long kMaxDelayMs = 60000;
constexpr size_t kMaxLineBytes = 1024;
constexpr int kMaxLines = 100000;

// The script's lines, one at a time, each within its bound: a line too
// long, one too many or a read that fails ends the script, named by its line.
class ScriptLines {
 public:
  ScriptLines(vpc::RegularFile& file, const std::string& name) : file_(file), name_(name) {}

  bool next(std::string& line) {
    line.clear();
    for (;;) {
      if (at_ == got_) {
        if (ended_) return !line.empty() && count(line);
        ssize_t n = file_.read(buffer_, sizeof buffer_);
        if (n < 0)
          throw std::runtime_error(where(number_ + 1) + ": cannot be read (" +
                                   std::strerror(file_.error()) + ")");
        at_ = 0;
        got_ = static_cast<size_t>(n);
        ended_ = n == 0;
        continue;
      }
      char c = buffer_[at_++];
      if (c == '\n') return count(line);
      if (line.size() == kMaxLineBytes)
        throw std::runtime_error(where(number_ + 1) + ": a line longer than " +
                                 std::to_string(kMaxLineBytes) + " bytes");
      line.push_back(c);
    }
  }
  std::string where(int line) const { return name_ + ":" + std::to_string(line); }
  int number() const { return number_; }

 private:
  bool count(const std::string&) {
    if (++number_ > kMaxLines)
      throw std::runtime_error(where(number_) + ": more than " + std::to_string(kMaxLines) +
                               " lines");
    return true;
  }

  vpc::RegularFile& file_;
  std::string name_;
  char buffer_[65536];
  size_t at_ = 0, got_ = 0;
  bool ended_ = false;
  int number_ = 0;
};

long number(const std::string& word, int base, long max, const std::string& where) {
  char* end = nullptr;
  long v = std::strtol(word.c_str(), &end, base);
  if (word.empty() || *end != '\0' || v < 0 || v > max)
    throw std::runtime_error(where + ": \"" + word + "\" is not a number from 0 to " +
                             std::to_string(max));
  return v;
}

void run_script(vpc::Machine& m, ScriptLines& script, std::FILE* out) {
  for (std::string line; script.next(line);) {
    const std::string where = script.where(script.number());
    if (line.empty()) continue;
    if (line[0] == '#') {
      std::fprintf(out, "%s\n", line.c_str());
      continue;
    }
    std::istringstream words(line);
    std::string op, a, b, rest;
    words >> op >> a >> b >> rest;
    if (!rest.empty()) throw std::runtime_error(where + ": too many words");
    if (op == "out" && !b.empty()) {
      m.port_out(uint16_t(number(a, 16, 0xFFFF, where)), uint8_t(number(b, 16, 0xFF, where)));
    } else if ((op == "in" || op == "inw") && !a.empty()) {
      long count = b.empty() ? 1 : number(b, 10, kMaxCount, where);
      uint16_t port = uint16_t(number(a, 16, 0xFFFF, where));
      for (long i = 0; i < count; ++i) op == "in" ? void(m.port_in(port)) : void(m.port_in16(port));
    } else if (op == "delay" && !a.empty() && b.empty()) {
      m.delay_ms(unsigned(number(a, 10, kMaxDelayMs, where)));
    } else {
      throw std::runtime_error(where +
                               ": not a step (out PORT VALUE, in PORT [COUNT], inw PORT [COUNT], "
                               "delay MS)");
    }
  }
  // What the last access left pending is delivered too.
  m.instruction_boundary();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vulm-port-script MACHINE.toml SCRIPT\n");
    return kUsageError;
  }
  try {
    vpc::MachineConfig config = vpc::load_machine_file(argv[1]);
    std::unique_ptr<host::LinuxPorts> ports;
    if (!config.host_channels.empty()) {
      host::LinuxSystem system;
      host::open_host_channels(config, system);
      ports = std::make_unique<host::LinuxPorts>();
    }
    vpc::RegularFile file = vpc::RegularFile::open(argv[2]);
    if (!file.is_open()) throw std::runtime_error(file.message());
    ScriptLines script(file, argv[2]);
    vpc::Machine m(config, vpc::ClockMode::Virtual, {}, ports.get());
    vpc::CurrentMachine current(m);
    vpc::Trace trace(stdout);
    m.set_trace(&trace);
    run_script(m, script, stdout);
    m.set_trace(nullptr);
    std::fflush(stdout);
    std::fprintf(stderr, "vulm-port-script: %llu reads, %llu writes, %llu interrupts\n",
                 static_cast<unsigned long long>(m.port_reads),
                 static_cast<unsigned long long>(m.port_writes),
                 static_cast<unsigned long long>(m.interrupts_delivered));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vulm-port-script: %s\n", e.what());
    return kUsageError;
  }
}
