// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual PC's processor: QEMU's x86 CPU in real mode, through
// Unicorn 2, running a guest program instruction by instruction on the
// machine's own 1 MiB address space. Port instructions go to the machine's
// ports; requests the 8259 pair lets through are delivered at instruction
// boundaries with IF set, through the guest's own vector table. An `int`
// whose vector the guest has pointed at a routine of its own runs that
// routine, as a PC's processor does; one whose vector still points into the
// BIOS's ROM segment goes to the service handler (the BIOS and DOS layer).
//
// Two faults of Unicorn 2.0.1 shape this file. Stopping the CPU from inside
// a port hook makes it run the translated block's earlier instructions
// again, so a port hook never redirects the CPU: a request it raises is
// delivered at the start of the next block (or before the next `int`).
// With a code hook present EIP reads as a linear address, so every IP here
// is taken modulo 64 KiB, which is right for the 64 KiB-aligned segments the
// program and the BIOS routines live in.
//
// Every run ends. The CPU looks up from the guest every kBlocksPerCheck
// translated blocks (runs of instructions up to a jump): the time limit,
// the front end (keys, Ctrl-C) and the BIOS's keys are then brought up to
// date even for a guest that never calls a service. A guest that runs
// kQuietBlocks blocks without a port access or a service call computes,
// as no stretch of vulm.com does: on the virtual clock each further block
// takes kComputeNsPerBlock, so that such a guest reaches the time limit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vpc/machine.h"

struct uc_struct;

namespace vpc {

enum class CpuReg { Ax, Bx, Cx, Dx, Si, Di, Bp, Sp, Cs, Ds, Es, Ss, Ip, Flags };

class Cpu {
 public:
  static constexpr uint16_t kFlagCarry = 0x0001;
  static constexpr uint16_t kFlagZero = 0x0040;
  static constexpr uint16_t kFlagTrap = 0x0100;
  static constexpr uint16_t kFlagInterrupt = 0x0200;

  static constexpr uint32_t kBlocksPerCheck = 4096;
  static constexpr uint64_t kQuietBlocks = uint64_t{1} << 22;
  static constexpr uint64_t kComputeNsPerBlock = 10000;

  explicit Cpu(Machine& m);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // The handler of every `int N` the guest executes, called with IP past
  // the instruction; it reads and sets registers and flags in place.
  void set_service_handler(std::function<void(uint8_t)> handler) { handler_ = std::move(handler); }
  // Called after every port access: time has moved (the BIOS's tick count
  // follows it).
  void set_after_port(std::function<void()> f) { after_port_ = std::move(f); }
  // Called for every `int N` that goes to a routine of the guest's own,
  // before the CPU enters it (registers as the caller left them).
  void set_guest_interrupt_watch(std::function<void(uint8_t)> watch) {
    guest_interrupt_watch_ = std::move(watch);
  }
  // Called when a block starts at this linear address (a watch of the
  // moment a loaded program's first instruction runs).
  void watch_block(uint32_t linear, std::function<void()> reached) {
    watched_block_ = linear;
    block_reached_ = std::move(reached);
  }

  // Runs from CS:IP until the program ends (a RunEnd from a machine
  // service), a service stops it (stop_run), or the CPU faults.
  void run(uint16_t cs, uint16_t ip);
  // How the run ended: the machine's RunEnd, or a message.
  const std::optional<RunEnd>& end() const { return end_; }
  const std::string& stop_message() const { return stop_message_; }

  // A service wrote guest memory that may hold code (a disk read, a
  // block move): the CPU drops what it translated of those bytes, as a PC's
  // processor has nothing to drop. The guest's own writes need no telling.
  void memory_written(uint32_t linear, uint32_t bytes);

  // For the service handler.
  uint16_t reg(CpuReg r) const;
  void set_reg(CpuReg r, uint16_t value);
  void set_flag(uint16_t flag, bool on);
  // A service cannot go on: the run stops with this message.
  void stop_run(std::string message);
  // A machine service ended the run (exit, no key left, time limit).
  void end_run(const RunEnd& end);
  // The address of the `int` instruction being served, "SSSS:OOOO".
  std::string int_address() const;
  // CS:IP now, "SSSS:OOOO" (inside a port hook: the start of the block).
  std::string place() const;

  // Counts every guest instruction from now on (a code hook: for
  // benchmarks only, it makes the CPU several times slower).
  void count_instructions();
  uint64_t instructions() const { return instructions_; }
  // Instructions counted at each offset of the 64 KiB segment at base
  // (linear), for a profile by routine; others count in instructions() only.
  void profile_segment(uint32_t base) {
    profile_base_ = base;
    profile_.assign(0x10000, 0);
    profile_sizes_.assign(0x10000, 0);
  }
  const std::vector<uint64_t>& profile() const { return profile_; }
  // The length of the instruction at each offset of the profile (0 where
  // none ran), for a model of the instructions' cost.
  const std::vector<uint8_t>& profile_sizes() const { return profile_sizes_; }

  // Called with a trace: cli and sti show in the trace where the guest's
  // IF has changed by the next traced event (port access or service).
  void trace_interrupt_flag();

  // Where the CPU writes the linear address of each block it starts, for
  // a watcher that outlives a crash of the emulator (one word; any may be
  // given, by default one of the CPU's own).
  void record_blocks_to(volatile uint32_t* where) { last_block_ = where; }
  // The longest stretch so far without a port access or a service call,
  // in blocks (counted in steps of kBlocksPerCheck).
  uint64_t longest_quiet_blocks() const { return longest_quiet_ * kBlocksPerCheck; }

 private:
  static uint32_t on_in(uc_struct* uc, uint32_t port, int size, void* self);
  static void on_out(uc_struct* uc, uint32_t port, int size, uint32_t value, void* self);
  static void on_block(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static void on_interrupt(uc_struct* uc, uint32_t intno, void* self);
  static void on_code(uc_struct* uc, uint64_t address, uint32_t size, void* self);

  // How long the instruction is that raised interrupt vector with IP past
  // it: 2 for int N, 1 for int3 and into; 0 when no instruction asked for
  // it (an exception of the CPU).
  int int_instruction_length(uint8_t vector, uint16_t ip) const;
  void stop_at_exception(uint8_t vector, uint16_t ip);
  // The CPU's look up from the guest, every kBlocksPerCheck blocks.
  void check_blocks();
  // A port access or a service call: the guest is not only computing.
  void guest_event() { quiet_checks_ = 0; }
  bool deliver_pending(uint16_t ip);
  void deliver(int irq, uint16_t ip);
  // As the processor takes an interrupt: FLAGS, CS and the return IP
  // pushed, IF and TF cleared, CS:IP from the vector table.
  void enter_vector(uint8_t vector, uint16_t return_ip);
  // Traces a cli or sti the guest's own instructions have made.
  void observe_interrupt_flag();

  Machine& m_;
  uc_struct* uc_ = nullptr;
  std::function<void(uint8_t)> handler_;
  std::function<void()> after_port_;
  std::function<void(uint8_t)> guest_interrupt_watch_;
  uint32_t watched_block_ = UINT32_MAX;
  std::function<void()> block_reached_;
  std::optional<RunEnd> end_;
  std::string stop_message_;
  bool stopped_ = false;
  bool block_stop_ = false;  // stopped at a block start for a delivery
  uint64_t block_address_ = 0;
  uint64_t instructions_ = 0;
  uint32_t profile_base_ = 0;
  std::vector<uint64_t> profile_;
  std::vector<uint8_t> profile_sizes_;
  volatile uint32_t own_last_block_ = 0;
  volatile uint32_t* last_block_ = &own_last_block_;
  uint32_t blocks_to_check_ = kBlocksPerCheck;
  int int_length_ = 2;         // of the `int` being served
  uint64_t quiet_checks_ = 0;  // whole checks since the last port access or service
  uint64_t longest_quiet_ = 0;

  // The interrupt flag as the trace last showed it, and the deliveries not
  // yet returned from: their iret puts IF back without a traced sti.
  struct Delivery {
    uint32_t stack_linear;  // SS:SP before the push of FLAGS, CS, IP
    bool interrupts_on;
  };
  bool tracing_if_ = false;
  bool traced_if_ = true;
  std::vector<Delivery> deliveries_;
};

}  // namespace vpc
