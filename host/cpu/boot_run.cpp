// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/cpu/boot_run.h"

#include "host/cpu/process.h"
#include "host/view/exit_statuses.h"
#include "vpc/cpu/boot_services.h"
#include "vpc/cpu/x86.h"

namespace host {
namespace {

constexpr uint16_t kProgramOffset = 0x100;
constexpr uint16_t kStartFlags = 0x0202;  // IF set, as a BIOS jumps to the boot sector

// The program at its segment's 0100h is the binary's image.
bool holds_image(const vpc::Machine& m, const ComImage& image) {
  for (size_t i = 0; i < image.bytes.size(); ++i)
    if (m.memory.read8(kPspSegment, static_cast<uint16_t>(kProgramOffset + i)) != image.bytes[i])
      return false;
  return true;
}

}  // namespace

RunOutcome run_boot(vpc::Machine& m, const vpc::BootDisk& disk, const std::optional<ComImage>& com,
                    const BootRunOptions& options) {
  vpc::CurrentMachine scope(m);
  // The guest's CPU takes the interrupt requests, as for a DOS binary.
  m.set_trace(nullptr);
  m.interrupts(false);

  vpc::Cpu cpu(m);
  vpc::DosServices bios(m, cpu);
  vpc::BootServices boot(m, cpu, bios, disk);
  cpu.set_service_handler([&boot](uint8_t v) { boot.serve(v); });
  cpu.set_after_port([&bios] { bios.keep_bios_data(); });
  if (options.services_change != nullptr) options.services_change->apply(bios);
  if (volatile uint32_t* slot = watched_block_slot()) cpu.record_blocks_to(slot);

  bool running = false, exited = false;
  int status = 0;
  cpu.watch_block(vpc::AddressSpace::linear(kPspSegment, kProgramOffset), [&] {
    if (running || exited) return;
    running = true;
    if (options.trace != nullptr) {
      m.set_trace(options.trace);
      cpu.trace_interrupt_flag();
    }
    if (options.program_started) options.program_started(com && holds_image(m, *com));
  });
  // The program's DOS calls go to the medium's own routine: those the
  // trace shows for a DOS binary are traced here, on their way.
  cpu.set_guest_interrupt_watch([&](uint8_t vector) {
    if (!running || vector != 0x21 || cpu.reg(vpc::CpuReg::Cs) != kPspSegment) return;
    uint16_t ax = cpu.reg(vpc::CpuReg::Ax);
    vpc::Trace* trace = m.trace();
    switch (ax >> 8) {
      case 0x25:
        if (trace) trace->setvect(static_cast<uint8_t>(ax));
        break;
      case 0x35:
        if (trace) trace->getvect(static_cast<uint8_t>(ax));
        break;
      case 0x4C:
        if (trace) trace->exit(ax & 0xFF);
        status = ax & 0xFF;
        running = false;
        exited = true;
        m.set_trace(nullptr);
        if (options.program_ended) options.program_ended();
        break;
    }
  });

  uint8_t drive = boot.power_on();
  cpu.set_reg(vpc::CpuReg::Dx, drive);
  for (vpc::CpuReg r : {vpc::CpuReg::Ds, vpc::CpuReg::Es, vpc::CpuReg::Ss}) cpu.set_reg(r, 0);
  cpu.set_reg(vpc::CpuReg::Sp, 0x7C00);
  cpu.set_reg(vpc::CpuReg::Flags, kStartFlags);
  cpu.run(0x0000, 0x7C00);
  m.set_trace(nullptr);

  RunOutcome outcome = run_outcome(cpu);
  if (exited && (boot.restarted() || outcome.end == vpc::EndKind::KeyWait)) {
    outcome = {};
    outcome.status = status;
    outcome.end = vpc::EndKind::Exit;
  }
  m.close_all_files();
  return outcome;
}

}  // namespace host
