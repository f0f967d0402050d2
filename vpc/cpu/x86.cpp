// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/cpu/x86.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <stdexcept>

namespace vpc {
namespace {

// Ip and Flags map to the 32-bit EIP and EFLAGS, the others to 16-bit registers. That is why reg
// and set_reg hand Unicorn a 32-bit buffer for whichever register is asked for.
int uc_reg_of(CpuReg r) {
  switch (r) {
    case CpuReg::Ax:
      return UC_X86_REG_AX;
    case CpuReg::Bx:
      return UC_X86_REG_BX;
    case CpuReg::Cx:
      return UC_X86_REG_CX;
    case CpuReg::Dx:
      return UC_X86_REG_DX;
    case CpuReg::Si:
      return UC_X86_REG_SI;
    case CpuReg::Di:
      return UC_X86_REG_DI;
    case CpuReg::Bp:
      return UC_X86_REG_BP;
    case CpuReg::Sp:
      return UC_X86_REG_SP;
    case CpuReg::Cs:
      return UC_X86_REG_CS;
    case CpuReg::Ds:
      return UC_X86_REG_DS;
    case CpuReg::Es:
      return UC_X86_REG_ES;
    case CpuReg::Ss:
      return UC_X86_REG_SS;
    case CpuReg::Ip:
      return UC_X86_REG_EIP;
    case CpuReg::Flags:
      return UC_X86_REG_EFLAGS;
  }
  return UC_X86_REG_AX;
}

// The pointer is the `this` given to uc_hook_add, so a Cpu must stay at one address while its
// hooks exist; the deleted copy operations see to that.
Cpu& self_of(void* p) {
  return *static_cast<Cpu*>(p);
}

// For setup calls only: it throws, and an exception must not leave a hook through Unicorn's
// frames.
void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

std::string hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v);
  return text;
}

}  // namespace

Cpu::Cpu(Machine& m) : m_(m) {
  check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "the CPU emulator cannot start");
  // Unicorn works directly on the machine's bytes, with no copy between them. The devices and
  // services therefore see the guest's writes at once, and m.memory must stay in place as long as
  // uc_ is open.
  check(uc_mem_map_ptr(uc_, 0, AddressSpace::kSize, UC_PROT_ALL, m.memory.data()),
        "the CPU emulator cannot map the address space");
  // The handle is overwritten by each call because no hook is ever removed singly; they go with
  // uc_close. A begin of 1 with an end of 0 is Unicorn's way to say every address.
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&on_in), this, 1, 0,
                    UC_X86_INS_IN),
        "IN hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&on_out), this, 1, 0,
                    UC_X86_INS_OUT),
        "OUT hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block), this, 1, 0),
        "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), this, 1, 0),
        "interrupt hook");
}

Cpu::~Cpu() {
  if (uc_) uc_close(uc_);
}

// Meant to be called once: each call adds another code hook, and on_code would then count an
// instruction once per hook.
void Cpu::count_instructions() {
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_code), this, 1, 0),
        "code hook");
}

// Starts from IF as it is now, so that the first observation traces a change made after this call
// and not the state before it.
void Cpu::trace_interrupt_flag() {
  tracing_if_ = true;
  traced_if_ = (reg(CpuReg::Flags) & kFlagInterrupt) != 0;
}

void Cpu::memory_written(uint32_t linear, uint32_t bytes) {
  // The call takes a start and an end, not a length: 200h bytes written at 1000h drop 1000h to
  // 1200h. The sum is made in 64 bits so that it cannot wrap.
  if (bytes != 0) uc_ctl_remove_cache(uc_, linear, uint64_t{linear} + bytes);
}

uint16_t Cpu::reg(CpuReg r) const {
  uint32_t value = 0;
  uc_reg_read(uc_, uc_reg_of(r), &value);
  // The cut to 16 bits is also what turns a linear EIP back into an offset: with CS 1000h, an EIP
  // of 12345h gives IP 2345h.
  return static_cast<uint16_t>(value);
}

void Cpu::set_reg(CpuReg r, uint16_t value) {
  uint32_t v = value;
  // Callers know only the 16 bits of FLAGS, so the upper half of EFLAGS is read first and put back
  // unchanged.
  if (r == CpuReg::Flags) {
    uint32_t old = 0;
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &old);
    v = (old & 0xFFFF0000u) | value;
  }
  uc_reg_write(uc_, uc_reg_of(r), &v);
}

// flag is a mask, and the other bits stay as they are: clearing carry (0001h) in 0203h leaves
// 0202h.
void Cpu::set_flag(uint16_t flag, bool on) {
  uint16_t f = reg(CpuReg::Flags);
  set_reg(CpuReg::Flags, static_cast<uint16_t>(on ? f | flag : f & ~flag));
}

std::string Cpu::place() const {
  return hex4(reg(CpuReg::Cs)) + ":" + hex4(reg(CpuReg::Ip));
}

// Holds only while an `int` is served and CS:IP is still just past it: IP 0102h after a two-byte
// `int` gives 0100h.
std::string Cpu::int_address() const {
  return hex4(reg(CpuReg::Cs)) + ":" + hex4(static_cast<uint16_t>(reg(CpuReg::Ip) - int_length_));
}

// Looks back in the guest's code, since the hook reports software interrupts and CPU exceptions
// alike. Bytes CDh 21h before IP with vector 21h give 2; a lone CCh with vector 3 gives 1. The
// offset wraps within the segment, so one byte before IP 0 is at FFFFh.
int Cpu::int_instruction_length(uint8_t vector, uint16_t ip) const {
  uint16_t cs = reg(CpuReg::Cs);
  auto byte_before = [&](int back) {
    return m_.memory.read8(cs, static_cast<uint16_t>(ip - back));
  };
  if (byte_before(2) == 0xCD && byte_before(1) == vector) return 2;  // int N
  if ((vector == 3 && byte_before(1) == 0xCC) || (vector == 4 && byte_before(1) == 0xCE))
    return 1;  // int3, into
  return 0;
}

// A PC hands these to the program's vectors, where DOS ends the program
// (a divide error) or nothing catches them; here they end the run.
void Cpu::stop_at_exception(uint8_t vector, uint16_t ip) {
  static constexpr const char* kNames[] = {
      "a divide error", "a single-step trap",     "a non-maskable interrupt", "a breakpoint",
      "an overflow",    "a bound range exceeded", "an invalid opcode",        "no coprocessor"};
  // The table covers vectors 0 to 7; a higher one, such as 13, is named only by its number.
  std::string what = vector < std::size(kNames) ? kNames[vector] : "an exception";
  stop_run("the CPU raised " + what + " (exception " + std::to_string(vector) + ") at " +
           hex4(reg(CpuReg::Cs)) + ":" + hex4(ip));
}

void Cpu::stop_run(std::string message) {
  // The first reason to stop wins, here and in end_run: a later one must not replace the message
  // or the RunEnd that explains the run. uc_emu_stop only asks for the stop, so hooks can still be
  // called afterwards and test stopped_ themselves.
  if (stopped_) return;
  stopped_ = true;
  stop_message_ = std::move(message);
  uc_emu_stop(uc_);
}

void Cpu::end_run(const RunEnd& end) {
  if (stopped_) return;
  stopped_ = true;
  end_ = end;
  uc_emu_stop(uc_);
}

// Each turn of the loop runs the guest until something stops it. A stop for a delivery enters the
// interrupt routine and starts the emulator again from there; any other stop ends the run.
void Cpu::run(uint16_t cs, uint16_t ip) {
  set_reg(CpuReg::Cs, cs);
  // uc_emu_start takes a linear address, so CS has to be set beforehand: 1000h:0100h starts at
  // 10100h.
  uint64_t begin = (uint64_t{cs} << 4) + ip;
  for (;;) {
    *last_block_ = static_cast<uint32_t>(begin);
    // The end address is one the guest cannot reach, and the zeros mean no time limit and no
    // instruction limit, so only a stop or a fault returns from here.
    uc_err e = uc_emu_start(uc_, begin, UINT64_MAX, 0, 0);
    // Tested before e, so that an error Unicorn reports after a requested stop does not hide the
    // real reason.
    if (stopped_) return;
    if (e == UC_ERR_OK && block_stop_) {
      // Stopped at the start of a block, before any of it ran: the
      // boundary where the pending request goes in.
      block_stop_ = false;
      // The return IP comes from the block's linear address, not from the IP register: block
      // 10250h with CS 1000h gives 0250h. on_block has already found IF set and a request
      // deliverable, so the result of deliver_pending is not needed.
      uint64_t at = block_address_;
      uint16_t block_cs = reg(CpuReg::Cs);
      deliver_pending(static_cast<uint16_t>(at - (uint64_t{block_cs} << 4)));
      begin = (uint64_t{reg(CpuReg::Cs)} << 4) + reg(CpuReg::Ip);
      continue;
    }
    // Nobody asked for this stop: it is either a fault, reported with Unicorn's own words, or a
    // return without any reason.
    stopped_ = true;
    stop_message_ = e != UC_ERR_OK ? std::string("the CPU stopped at ") + hex4(reg(CpuReg::Cs)) +
                                         ":" + hex4(reg(CpuReg::Ip)) + ": " + uc_strerror(e)
                                   : "the CPU stopped without an end of the program at " + place();
    return;
  }
}

// ---- hooks: each catches the machine's RunEnd, which must not unwind
// through the emulator's own frames ----

uint32_t Cpu::on_in(uc_struct*, uint32_t port, int size, void* p) {
  Cpu& c = self_of(p);
  // The rest of a block may still run after a stop; its port reads get a dummy value and do not
  // reach the machine.
  if (c.stopped_) return 0xFF;
  if (size != 1 && size != 2) {
    c.stop_run("a " + std::to_string(size * 8) + "-bit IN from port " +
               hex4(static_cast<uint16_t>(port)) + " in the block from " + c.place() +
               ": the machine reads 8 and 16 bits only");
    return 0xFFFFFFFFu;
  }
  // Comes before the access, so that a cli or sti the guest has made stands in the trace ahead of
  // the port event it preceded.
  if (c.tracing_if_) c.observe_interrupt_flag();
  c.guest_event();
  try {
    uint32_t value = size == 2 ? c.m_.port_in16(static_cast<uint16_t>(port))
                               : c.m_.port_in(static_cast<uint16_t>(port));
    // Inside the try because a RunEnd thrown by the callback has to be caught here as well.
    if (c.after_port_) c.after_port_();
    return value;
  } catch (const RunEnd& end) {
    c.end_run(end);
    return 0xFF;
  }
}

void Cpu::on_out(uc_struct*, uint32_t port, int size, uint32_t value, void* p) {
  Cpu& c = self_of(p);
  if (c.stopped_) return;
  // Narrower than on_in, which also takes 16 bits: port_out is given a single byte.
  if (size != 1) {
    c.stop_run("a " + std::to_string(size * 8) + "-bit OUT to port " +
               hex4(static_cast<uint16_t>(port)) + " in the block from " + c.place() +
               ": the machine has 8-bit ports only");
    return;
  }
  if (c.tracing_if_) c.observe_interrupt_flag();
  c.guest_event();
  try {
    c.m_.port_out(static_cast<uint16_t>(port), static_cast<uint8_t>(value));
    if (c.after_port_) c.after_port_();
  } catch (const RunEnd& end) {
    c.end_run(end);
  }
}

void Cpu::on_block(uc_struct*, uint64_t address, uint32_t, void* p) {
  Cpu& c = self_of(p);
  *c.last_block_ = static_cast<uint32_t>(address);
  if (address == c.watched_block_ && c.block_reached_) c.block_reached_();
  // The callback above and check_blocks can both stop the run, and the periodic checks may change
  // what is pending, so stopped_ and the interrupt controller are looked at only after them.
  if (--c.blocks_to_check_ == 0) c.check_blocks();
  if (c.stopped_ || !c.m_.pic.deliverable()) return;
  // With IF clear the request is not acknowledged; it stays pending and is tested again at the
  // next block.
  if ((c.reg(CpuReg::Flags) & kFlagInterrupt) == 0) return;
  // Unicorn 2.0.1 ignores a new CS:IP written here; stopping at a block's
  // start runs none of it, so the run loop delivers and goes on.
  c.block_stop_ = true;
  c.block_address_ = address;
  uc_emu_stop(c.uc_);
}

// Sorts what the CPU reports, in this order: an exception ends the run, a pending request goes in
// ahead of the `int`, a vector the guest has taken over is entered as on a PC, and the rest goes
// to the service handler.
void Cpu::on_interrupt(uc_struct*, uint32_t intno, void* p) {
  Cpu& c = self_of(p);
  if (c.stopped_) return;
  c.guest_event();
  uint16_t ip = c.reg(CpuReg::Ip);
  c.int_length_ = c.int_instruction_length(static_cast<uint8_t>(intno), ip);
  if (c.int_length_ == 0) return c.stop_at_exception(static_cast<uint8_t>(intno), ip);
  // The boundary before the `int`: a pending request goes first, and the
  // `int` runs again after its iret.
  if (c.m_.pic.deliverable() && c.deliver_pending(static_cast<uint16_t>(ip - c.int_length_)))
    return;
  if (c.tracing_if_) c.observe_interrupt_flag();
  uint8_t vector = static_cast<uint8_t>(intno);
  // Only the segment word of the vector decides: for int 21h the entry is at 0084h and its segment
  // at 0086h.
  if (c.m_.memory.read16(0, static_cast<uint16_t>(vector * 4 + 2)) != rom::kSegment) {
    if (c.guest_interrupt_watch_) c.guest_interrupt_watch_(vector);
    // The watch may have stopped the run; the registers are then left as they were at the `int`.
    if (!c.stopped_) c.enter_vector(vector, ip);
    return;
  }
  if (!c.handler_) {
    c.stop_run("int " + hex4(static_cast<uint16_t>(intno)).substr(2) + "h at " + c.int_address() +
               " with no services");
    return;
  }
  c.handler_(static_cast<uint8_t>(intno));
}

void Cpu::on_code(uc_struct*, uint64_t address, uint32_t size, void* p) {
  Cpu& c = self_of(p);
  ++c.instructions_;
  // An address below the base wraps to a huge unsigned offset, so one comparison rejects both
  // sides of the segment. Without profile_segment the vector is empty and nothing is entered.
  uint64_t offset = address - c.profile_base_;
  if (offset < c.profile_.size()) {
    ++c.profile_[offset];
    c.profile_sizes_[offset] = static_cast<uint8_t>(size);
  }
}

void Cpu::check_blocks() {
  // Reloaded before anything can return; otherwise the countdown in on_block would wrap from 0 and
  // the next check would be some four thousand million blocks away.
  blocks_to_check_ = kBlocksPerCheck;
  if (stopped_) return;
  if (++quiet_checks_ > longest_quiet_) longest_quiet_ = quiet_checks_;
  // 2^22 blocks are 1024 checks, so the 1025th quiet check in a row is the first to move the
  // clock, by 4096 * 10000 ns, about 41 ms. This precedes periodic_checks, which then works with
  // the new time.
  if (quiet_checks_ * kBlocksPerCheck > kQuietBlocks && m_.clock.mode() == ClockMode::Virtual)
    m_.clock.advance_ns(kBlocksPerCheck * kComputeNsPerBlock);
  try {
    m_.periodic_checks();
    if (after_port_) after_port_();  // the keys that came meanwhile reach the BIOS's buffer
  } catch (const RunEnd& end) {
    end_run(end);
  }
}

// The caller has made sure that a request is deliverable. IF is tested before acknowledge, so that
// a request the guest cannot take yet is not used up. ip is where the guest goes on after the
// iret.
bool Cpu::deliver_pending(uint16_t ip) {
  if ((reg(CpuReg::Flags) & kFlagInterrupt) == 0) return false;
  if (tracing_if_) observe_interrupt_flag();
  int irq = m_.pic.acknowledge();
  ++m_.interrupts_delivered;
  if (Trace* t = m_.trace()) t->irq(irq);
  deliver(irq, ip);
  return true;
}

void Cpu::deliver(int irq, uint16_t ip) {
  if (tracing_if_)
    deliveries_.push_back({AddressSpace::linear(reg(CpuReg::Ss), reg(CpuReg::Sp)), traced_if_});
  enter_vector(Pic::vector_of(irq), ip);
  if (tracing_if_) traced_if_ = false;
}

// With SP 0100h, FLAGS goes to 00FEh, CS to 00FCh and the return IP to 00FAh, the layout iret
// expects; SP wraps within 16 bits. Vector 8 takes its IP from 0020h and its CS from 0022h. The
// FLAGS pushed are those from before IF and TF are cleared, so the iret restores both.
void Cpu::enter_vector(uint8_t vector, uint16_t return_ip) {
  uint16_t flags = reg(CpuReg::Flags);
  uint16_t cs = reg(CpuReg::Cs);
  uint16_t ss = reg(CpuReg::Ss);
  uint16_t sp = reg(CpuReg::Sp);
  sp = static_cast<uint16_t>(sp - 2);
  m_.memory.write16(ss, sp, flags);
  sp = static_cast<uint16_t>(sp - 2);
  m_.memory.write16(ss, sp, cs);
  sp = static_cast<uint16_t>(sp - 2);
  m_.memory.write16(ss, sp, return_ip);
  uint16_t new_ip = m_.memory.read16(0, static_cast<uint16_t>(vector * 4));
  uint16_t new_cs = m_.memory.read16(0, static_cast<uint16_t>(vector * 4 + 2));
  set_reg(CpuReg::Sp, sp);
  set_reg(CpuReg::Flags, static_cast<uint16_t>(flags & ~(kFlagInterrupt | kFlagTrap)));
  set_reg(CpuReg::Cs, new_cs);
  set_reg(CpuReg::Ip, new_ip);
}

void Cpu::observe_interrupt_flag() {
  bool on = (reg(CpuReg::Flags) & kFlagInterrupt) != 0;
  // A delivery has had its iret, which put IF back as it was, once IF is on
  // again (the routines never turn it on themselves) or its frame is off the
  // stack.
  if (!deliveries_.empty()) {
    uint32_t stack = AddressSpace::linear(reg(CpuReg::Ss), reg(CpuReg::Sp));
    // Inside a routine SP lies at least six bytes below the noted value, and it is back there
    // after the iret. Nested deliveries are undone from the innermost outwards, each restoring the
    // IF state from before it.
    while (!deliveries_.empty() && (on || stack >= deliveries_.back().stack_linear)) {
      traced_if_ = deliveries_.back().interrupts_on;
      deliveries_.pop_back();
    }
  }
  // Only the state at each observation counts: a cli and sti pair between two events leaves no
  // trace.
  if (on == traced_if_) return;
  traced_if_ = on;
  if (Trace* t = m_.trace()) on ? t->sti() : t->cli();
}

}  // namespace vpc
