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
// the program. Exit status 0, or 64 with a message for a bad script or
// machine file.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "host/linux/ioport_access.h"
#include "vpc/machine.h"

namespace {

constexpr int kUsageError = 64;
constexpr long kMaxCount = 1000000;
constexpr long kMaxDelayMs = 60000;

long number(const std::string& word, int base, long max, const std::string& where) {
  char* end = nullptr;
  long v = std::strtol(word.c_str(), &end, base);
  if (word.empty() || *end != '\0' || v < 0 || v > max)
    throw std::runtime_error(where + ": \"" + word + "\" is not a number from 0 to " +
                             std::to_string(max));
  return v;
}

void run_script(vpc::Machine& m, std::istream& script, std::FILE* out, const std::string& name) {
  int line_number = 0;
  for (std::string line; std::getline(script, line);) {
    ++line_number;
    const std::string where = name + ":" + std::to_string(line_number);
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
    std::ifstream script(argv[2]);
    if (!script) throw std::runtime_error(std::string(argv[2]) + ": cannot be read");
    vpc::Machine m(config, vpc::ClockMode::Virtual, {}, ports.get());
    vpc::CurrentMachine current(m);
    vpc::Trace trace(stdout);
    m.set_trace(&trace);
    run_script(m, script, stdout, argv[2]);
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
