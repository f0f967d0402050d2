// SPDX-License-Identifier: GPL-2.0-or-later
// What a run of vulm.com would cost on the PCs it is made for: each
// instruction the CPU ran, classified from its bytes, at the clock counts
// Intel published for the 386 and the 486 (the Clocks columns of the 80386
// Programmer's Reference Manual, 1986, and of the i486 Programmer's
// Reference Manual, 1990, as David Jurgens's HelpPC reference lists them),
// with the bus the 386 has to share between code and data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// One instruction as the model sees it.
struct InstructionCost {
  std::string name;  // its class: "mov", "alu", "jcc", "in/out", ...
  // Clocks; for a jump the taken path, the 386 adding the length of the
  // instruction jumped to (its "m").
  int clocks_386 = 0, clocks_486 = 0;
  // A conditional jump or LOOP that falls through.
  int not_taken_386 = 0, not_taken_486 = 0;
  bool conditional = false;
  bool jumps = false;  // pays the 386's m when taken
  int target = -1;     // the offset jumped to, when the bytes give it
  int prefixes = 0;    // operand size, address size, segment
  int transfers = 0;   // memory transfers of its data
  bool wide = false;   // 32-bit operands: two cycles a transfer on a 16-bit bus
  bool port = false;   // IN or OUT: the ISA cycle, not the core's clocks
  bool known = true;
};

// The instruction at code[offset] (16-bit code), whose length is size.
InstructionCost classify(const std::vector<uint8_t>& code, uint32_t offset, uint32_t size);

// The modelled PCs.
struct CpuModel {
  const char* name;
  double mhz;
  bool i486;
  int bus_bytes;  // the data bus width: 2 for the 386SX, 4 for the 386DX
};
extern const CpuModel kCpuModels[3];

struct ModelTotals {
  double clocks = 0;      // execution, cache and bus aside
  double bus_clocks = 0;  // code fetch and data transfers (the 386s)
  uint64_t instructions = 0;
  uint64_t unknown = 0;  // instructions of a class the model does not know
  // The model's clocks on that PC: the larger of execution and bus.
  double cost(const CpuModel& cpu) const;
};

// The instructions counted at each offset of a segment whose bytes are
// code (offset 0 = code[0]), with their lengths, on one PC. Port
// instructions are left out (the bus time counts them).
ModelTotals model_run(const std::vector<uint8_t>& code, const std::vector<uint64_t>& counts,
                      const std::vector<uint8_t>& sizes, const CpuModel& cpu);

}  // namespace bench
