// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/x86_timing.h"

#include <algorithm>

namespace bench {

// The last value is the width of the data bus in bytes. It enters only the bus clocks, which
// ModelTotals::cost ignores for the i486, so the 486 entry's 4 has no effect on its time.
const CpuModel kCpuModels[3] = {
    {"386SX-16", 16, false, 2},
    {"386DX-33", 33, false, 4},
    {"486DX2-66", 66, true, 4},
};

namespace {

// Clocks of an opcode that has a ModRM byte. The form lambda in classify picks the register or the
// memory pair by the mod field, and charges the transfers to the memory form alone.
struct Form {
  const char* name;
  int reg_386, reg_486;  // register (or no) operand
  int mem_386, mem_486;  // memory operand
  int transfers;         // memory transfers of the memory form (2: read and write)
};

// The r/m forms by opcode: register and memory operand clocks.
const Form kAluToMemory = {"alu", 2, 1, 7, 3, 2};  // ADD r/m,r ... (and r/m,imm)
const Form kAluFromMemory = {"alu", 2, 1, 6, 2, 1};
// A compare only reads its memory operand, hence one transfer where the writing ALU form has two.
const Form kCompare = {"cmp/test", 2, 1, 5, 2, 1};
const Form kMovToMemory = {"mov", 2, 1, 2, 1, 1};
const Form kMovFromMemory = {"mov", 2, 1, 4, 1, 1};
const Form kIncDec = {"inc/dec", 2, 1, 6, 3, 2};
const Form kShift = {"shift", 3, 3, 7, 4, 2};
const Form kShiftImmediate = {"shift", 3, 2, 7, 4, 2};
const Form kMovzx = {"movzx", 3, 3, 6, 3, 1};
const Form kXchg = {"xchg", 3, 3, 5, 5, 2};
const Form kSetcc = {"setcc", 4, 3, 5, 4, 1};
const Form kMovSegment = {"mov sreg", 2, 3, 5, 9, 1};
const Form kMulForm = {"mul/div", 24, 28, 27, 29, 1};  // mid-range of 9-38 and 13-42 clocks

// The repeat prefixes F2 and F3 are left out on purpose: classify tests them first, as they select
// other string timings and are not charged the clock of an ordinary prefix.
bool is_prefix(uint8_t b) {
  return b == 0x66 || b == 0x67 || b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 ||
         b == 0x65 || b == 0xF0;
}

InstructionCost simple(const char* name, int c386, int c486, int transfers = 0) {
  InstructionCost c;
  c.name = name;
  c.clocks_386 = c386;
  c.clocks_486 = c486;
  c.transfers = transfers;
  return c;
}

// A nonzero fall_386 is what marks the jump as conditional, so a conditional jump must be given
// its 386 fall-through clocks. With 0 there, model_run would count every execution as taken.
InstructionCost jump(const char* name, int taken_386, int taken_486, int fall_386 = 0,
                     int fall_486 = 0, int transfers = 0) {
  InstructionCost c = simple(name, taken_386, taken_486, transfers);
  c.jumps = true;
  c.conditional = fall_386 != 0;
  c.not_taken_386 = fall_386;
  c.not_taken_486 = fall_486;
  return c;
}

}  // namespace

// Decodes just enough of one instruction to price it: prefixes, opcode, then the ModRM fields. The
// length is not worked out here but taken from size, and relative jump targets depend on it being
// exact.
InstructionCost classify(const std::vector<uint8_t>& code, uint32_t offset, uint32_t size) {
  // Bytes beyond the image read as 0, so looking ahead for a ModRM byte at the very end stays in
  // bounds.
  auto at = [&](uint32_t i) -> uint8_t { return offset + i < code.size() ? code[offset + i] : 0; };
  uint32_t i = 0;
  int prefixes = 0;
  bool wide = false, rep = false;
  for (; i < size; ++i) {
    uint8_t b = at(i);
    if (b == 0xF2 || b == 0xF3) {
      rep = true;
      continue;
    }
    if (!is_prefix(b)) break;
    ++prefixes;
    if (b == 0x66) wide = true;
  }
  const uint32_t op_at = i;
  uint8_t op = at(i++);
  bool two_byte = op == 0x0F;
  if (two_byte) op = at(i++);
  // Read before it is known whether the opcode has a ModRM byte. For those without one this is
  // some following byte, and their branches below must not use memory or reg_field.
  const uint8_t modrm = at(i);
  const bool memory = (modrm >> 6) != 3;
  const int reg_field = (modrm >> 3) & 7;

  auto form = [&](const Form& f) {
    InstructionCost c = simple(f.name, memory ? f.mem_386 : f.reg_386,
                               memory ? f.mem_486 : f.reg_486, memory ? f.transfers : 0);
    return c;
  };
  // The target of a relative jump whose displacement ends the instruction
  // (a word, or with the operand-size prefix a doubleword, of which the low
  // word decides within the segment).
  auto relative = [&](InstructionCost c, int bytes) {
    // The displacement counts from the end of the instruction, and the mask wraps the sum within
    // 64 KiB. A two-byte jump at 0x120 with displacement FE gives 0x122 - 2 = 0x120, itself.
    uint32_t disp = 0;
    if (bytes == 1) disp = static_cast<uint32_t>(static_cast<int8_t>(at(size - 1)));
    if (bytes == 2) {
      uint32_t low = size - (wide ? 4 : 2);
      disp = static_cast<uint32_t>(at(low) | at(low + 1) << 8);
    }
    c.target = static_cast<int>((offset + size + disp) & 0xFFFF);
    return c;
  };

  InstructionCost c;
  if (two_byte) {
    if (op >= 0x80 && op <= 0x8F)
      c = relative(jump("jcc", 7, 3, 3, 1), 2);
    else if (op >= 0x90 && op <= 0x9F)
      c = form(kSetcc);
    else if (op == 0xB6 || op == 0xB7 || op == 0xBE || op == 0xBF)
      c = form(kMovzx);
    else if (op == 0xAF)
      c = form(kMulForm);
    else if (op == 0xA0 || op == 0xA8)
      c = simple("push", 2, 3, 1);
    else if (op == 0xA1 || op == 0xA9)
      c = simple("pop sreg", 7, 3, 1);
    else
      c = simple("other", 4, 3), c.known = false;
  } else if (op < 0x40 && (op & 7) < 6) {  // ADD OR ADC SBB AND SUB XOR CMP
    // The low three bits give the operand form: 0 and 1 have r/m as destination, 2 and 3 have it
    // as source, 4 and 5 are accumulator with immediate. So 3B, a CMP with r/m as source, costs 6
    // clocks on the 386 with a memory operand, against 5 for 39.
    bool cmp = op >= 0x38;
    if ((op & 7) >= 4)
      c = simple("alu", 2, 1);
    else if (cmp)
      c = form((op & 7) < 2 ? kCompare : Form{"cmp/test", 2, 1, 6, 2, 1});
    else
      c = form((op & 7) < 2 ? kAluToMemory : kAluFromMemory);
  } else if (op < 0x20 && (op & 7) >= 6) {
    c = (op & 1) == 0 ? simple("push", 2, 3, 1) : simple("pop sreg", 7, 3, 1);
  } else if (op >= 0x40 && op <= 0x4F) {
    c = simple("inc/dec", 2, 1);
  } else if (op >= 0x50 && op <= 0x57) {
    c = simple("push", 2, 1, 1);
  } else if (op >= 0x58 && op <= 0x5F) {
    c = simple("pop", 4, 1, 1);
  } else if (op == 0x60) {
    c = simple("pusha", 18, 11, 8);
  } else if (op == 0x61) {
    c = simple("popa", 24, 9, 8);
  } else if (op == 0x68 || op == 0x6A) {
    c = simple("push", 2, 1, 1);
  } else if (op == 0x69 || op == 0x6B) {
    c = form(kMulForm);
  } else if (op >= 0x70 && op <= 0x7F) {
    c = relative(jump("jcc", 7, 3, 3, 1), 1);
  } else if (op >= 0x80 && op <= 0x83) {
    // These opcodes share one encoding and the reg field selects the operation. 7 is CMP, which
    // does not write its operand back.
    c = form(reg_field == 7 ? kCompare : kAluToMemory);
  } else if (op == 0x84 || op == 0x85) {
    c = form(kCompare);
  } else if (op == 0x86 || op == 0x87) {
    c = form(kXchg);
  } else if (op == 0x88 || op == 0x89 || op == 0xC6 || op == 0xC7) {
    c = form(kMovToMemory);
  } else if (op == 0x8A || op == 0x8B) {
    c = form(kMovFromMemory);
  } else if (op == 0x8C || op == 0x8E) {
    c = form(kMovSegment);
  } else if (op == 0x8D) {
    c = simple("lea", 2, 1);
  } else if (op == 0x8F) {
    c = simple("pop", 5, 6, 2);
  } else if (op == 0x90) {
    c = simple("nop", 3, 1);
  } else if (op >= 0x91 && op <= 0x97) {
    c = simple("xchg", 3, 3);
  } else if (op == 0x98) {
    c = simple("cbw", 3, 3);
  } else if (op == 0x99) {
    c = simple("cwd", 2, 3);
  } else if (op == 0x9C) {
    c = simple("pushf", 4, 4, 1);
  } else if (op == 0x9D) {
    c = simple("popf", 5, 9, 1);
  } else if (op == 0xA0 || op == 0xA1) {
    c = simple("mov", 4, 1, 1);
  } else if (op == 0xA2 || op == 0xA3) {
    c = simple("mov", 2, 1, 1);
  } else if (op == 0xA4 || op == 0xA5) {
    // The repeated form is priced per element, without the start-up clocks, so it suits a profile
    // that counts each repetition.
    c = rep ? simple("rep movs", 4, 3, 2) : simple("movs", 7, 7, 2);
  } else if (op == 0xA6 || op == 0xA7) {
    c = simple("cmps", 10, 8, 2);
  } else if (op == 0xA8 || op == 0xA9) {
    c = simple("cmp/test", 2, 1);
  } else if (op == 0xAA || op == 0xAB) {
    c = rep ? simple("rep stos", 5, 4, 1) : simple("stos", 4, 5, 1);
  } else if (op == 0xAC || op == 0xAD) {
    c = simple("lods", 5, 5, 1);
  } else if (op == 0xAE || op == 0xAF) {
    c = rep ? simple("rep scas", 8, 5, 1) : simple("scas", 7, 6, 1);
  } else if (op >= 0xB0 && op <= 0xBF) {
    c = simple("mov", 2, 1);
  } else if (op == 0xC0 || op == 0xC1) {
    c = form(kShiftImmediate);
  } else if (op == 0xC2 || op == 0xC3) {
    c = jump("ret", 10, 5, 0, 0, 1);
  } else if (op == 0xC9) {
    c = simple("leave", 4, 5, 1);
  } else if (op == 0xCD) {
    c = simple("int", 37, 26, 3);
  } else if (op == 0xCF) {
    c = simple("iret", 22, 15, 3);
  } else if (op >= 0xD0 && op <= 0xD3) {
    c = form(kShift);
  } else if (op == 0xD7) {
    c = simple("xlat", 5, 4, 1);
  } else if (op >= 0xE0 && op <= 0xE2) {
    c = relative(jump("loop", 11, 7, 11, 6), 1);
  } else if (op == 0xE3) {
    c = relative(jump("jcxz", 9, 8, 5, 5), 1);
  } else if ((op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF)) {
    // Priced at nothing here because print_model charges port accesses separately, at a fixed time
    // each. Clocks here as well would count them twice.
    c = simple("in/out", 0, 0);
    c.port = true;
  } else if (op == 0xE8) {
    c = relative(jump("call", 7, 3, 0, 0, 1), 2);
  } else if (op == 0xE9) {
    c = relative(jump("jmp", 7, 3), 2);
  } else if (op == 0xEB) {
    c = relative(jump("jmp", 7, 3), 1);
  } else if (op == 0xF6 || op == 0xF7) {
    // The reg field selects the operation: 0 is TEST, 2 and 3 are NOT and NEG, which read and
    // write like INC, 4 and 5 multiply, 6 and 7 divide. The order of the tests matters, as the
    // multiply test is an upper bound only.
    if (reg_field == 0)
      c = form(kCompare);
    else if (reg_field == 2 || reg_field == 3)
      c = form(kIncDec);
    else if (reg_field <= 5)
      c = form(kMulForm);
    else
      c = simple("mul/div", 41, 42, memory ? 1 : 0);  // DIV 38 and 40, IDIV 43 and 43
  } else if (op >= 0xF8 && op <= 0xFD) {
    c = op == 0xFA || op == 0xFB ? simple("cli/sti", 3, 5) : simple("flag", 2, 2);
  } else if (op == 0xFE || op == 0xFF) {
    // Indirect calls and jumps get no target, so model_run assumes a typical length for the
    // instruction they reach. A call through memory makes two transfers, reading the address and
    // pushing the return address.
    if (reg_field <= 1)
      c = form(kIncDec);
    else if (reg_field == 2)
      c = jump("call", memory ? 10 : 7, 5, 0, 0, (memory ? 2 : 1));
    else if (reg_field == 4)
      c = jump("jmp", memory ? 10 : 7, 5, 0, 0, memory ? 1 : 0);
    else if (reg_field == 6)
      c = simple("push", 5, 4, 2);
    else
      c = simple("other", 4, 3), c.known = false;
  } else {
    // A placeholder price; the cleared flag makes model_run add these to unknown. print_model
    // names the 4 and 3 clocks in its message, so change them together.
    c = simple("other", 4, 3), c.known = false;
  }
  (void)op_at;
  // Set only now, since each branch above assigns c afresh and would discard it.
  c.prefixes = prefixes;
  // MOVZX's memory operand is a byte or a word, whatever its register.
  c.wide = wide && c.name != "movzx";
  return c;
}

// The 386 is taken to execute and use its bus at the same time, so the slower of the two totals
// decides: 100 clocks of execution with 130 of bus cost 130. The comparison is made over the whole
// run, not per instruction.
double ModelTotals::cost(const CpuModel& cpu) const {
  return cpu.i486 ? clocks : std::max(clocks, bus_clocks);
}

// All three vectors are indexed by segment offset, and sizes must be as long as counts. The totals
// are clocks of the whole run; the caller divides by MHz for microseconds.
ModelTotals model_run(const std::vector<uint8_t>& code, const std::vector<uint64_t>& counts,
                      const std::vector<uint8_t>& sizes, const CpuModel& cpu) {
  ModelTotals t;
  for (uint32_t offset = 0; offset < counts.size(); ++offset) {
    uint64_t n = counts[offset];
    if (n == 0) continue;
    InstructionCost c = classify(code, offset, sizes[offset]);
    t.instructions += n;
    if (!c.known) t.unknown += n;
    // Port instructions stay in the instruction count but add neither clocks nor code fetches.
    if (c.port) continue;
    // A jump falls through as often as the next instruction ran (no other
    // way in assumed); the rest of the time it was taken.
    uint64_t taken = n, fell = 0;
    if (c.conditional) {
      uint32_t next = offset + sizes[offset];
      // If a jump ran 100 times and the next instruction 30, 30 fell through and 70 were taken.
      // The minimum matters when the next instruction is also reached from elsewhere: without it n
      // - fell would wrap below zero.
      fell = std::min(n, next < counts.size() ? counts[next] : 0);
      taken = n - fell;
    }
    // On the 386 a taken jump also pays for the instruction it lands on, here a clock per byte of
    // its length. A taken jcc to a two-byte instruction costs 7 + 2 = 9 clocks. A target with no
    // recorded size gets the typical length too.
    double m = c.target >= 0 && static_cast<size_t>(c.target) < sizes.size() && sizes[c.target]
                   ? sizes[c.target]
                   : 3;  // a return's target: a typical length
    double taken_clocks = cpu.i486 ? c.clocks_486 : c.clocks_386 + (c.jumps ? m : 0);
    double fell_clocks = cpu.i486 ? c.not_taken_486 : c.not_taken_386;
    // A prefix byte costs a clock (the i486 manual's rule, taken for the 386 too).
    t.clocks += static_cast<double>(taken) * taken_clocks +
                static_cast<double>(fell) * fell_clocks + static_cast<double>(n) * c.prefixes;
    // The 386's bus carries the code (bus_bytes a 2-clock cycle) and the data:
    // a 32-bit transfer is two cycles on the 386SX's 16-bit bus, one on the
    // 386DX's.
    double data_cycles = c.transfers * (c.wide && cpu.bus_bytes == 2 ? 2.0 : 1.0);
    // Fetches are averaged, not rounded to whole cycles. A three-byte ADD to a word in memory
    // takes 3 + 4 = 7 bus clocks on the 386SX and 1.5 + 4 = 5.5 on the 386DX.
    t.bus_clocks +=
        static_cast<double>(n) * (2.0 * sizes[offset] / cpu.bus_bytes + 2.0 * data_cycles);
  }
  return t;
}

}  // namespace bench
