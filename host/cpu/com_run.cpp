// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/cpu/com_run.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/regular_file.h"
#include "host/cpu/process.h"
#include "host/view/exit_statuses.h"
#include "vpc/cpu/x86.h"

namespace host {
namespace {

constexpr uint16_t kImageOffset = 0x100;
constexpr uint16_t kTopOfMemory = 0xA000;  // PSP word 2: the first segment past the program
constexpr uint16_t kTailLength = 0x80;
constexpr int kTailMax = 126;  // characters before the closing carriage return
constexpr uint16_t kStackTop = 0xFFFE;
constexpr uint16_t kStartFlags = 0x0202;  // IF set

void write_psp(vpc::Machine& m, const std::vector<std::string>& words) {
  std::string tail;
  for (const std::string& w : words) tail += " " + w;
  if (tail.size() > kTailMax)
    throw std::runtime_error("the command line is longer than DOS's 126 characters");
  m.memory.write8(kPspSegment, 0, 0xCD);  // int 20h, DOS's old exit
  m.memory.write8(kPspSegment, 1, 0x20);
  m.memory.write16(kPspSegment, 2, kTopOfMemory);
  m.memory.write8(kPspSegment, kTailLength, static_cast<uint8_t>(tail.size()));
  for (size_t i = 0; i < tail.size(); ++i)
    m.memory.write8(kPspSegment, static_cast<uint16_t>(kTailLength + 1 + i),
                    static_cast<uint8_t>(tail[i]));
  m.memory.write8(kPspSegment, static_cast<uint16_t>(kTailLength + 1 + tail.size()), '\r');
}

}  // namespace

bool cpu_in_process() {
  return true;
}

ComImage load_com(const std::string& path) {
  // One segment, less the PSP and the stack's word: a regular file only, so
  // that a FIFO never blocks and a device is never read on and on.
  constexpr size_t kMaxImage = 0x10000 - kImageOffset - 2;
  vpc::RegularFile file = vpc::RegularFile::open(path);
  if (!file.is_open()) throw std::runtime_error("cannot read the program " + file.message());
  std::string bytes;
  vpc::RegularFile::ReadAll read = file.read_all(bytes, kMaxImage);
  if (read == vpc::RegularFile::ReadAll::kFailed)
    throw std::runtime_error("cannot read the program " + file.message());
  if (bytes.empty() || read == vpc::RegularFile::ReadAll::kTooLarge)
    throw std::runtime_error("not a .COM program (empty, or more than one segment): " + path);
  ComImage image;
  image.path = path;
  image.bytes.assign(bytes.begin(), bytes.end());
  std::string map = com_map_path(path);
  std::error_code ignored;
  if (std::filesystem::exists(std::filesystem::symlink_status(map, ignored)))
    image.symbols = BinarySymbols::find(LinkMap::read(map), image.bytes.size());
  return image;
}

RunOutcome run_outcome(const vpc::Cpu& cpu) {
  RunOutcome outcome;
  if (cpu.end()) {
    outcome.status = cpu.end()->status;
    outcome.end = cpu.end()->kind;
  } else {
    outcome.status = kStatusOwnError;
    outcome.end = vpc::EndKind::Stopped;
    outcome.stop_message = cpu.stop_message();
  }
  return outcome;
}

RunOutcome run_com(vpc::Machine& m, const ComImage& image, const std::vector<std::string>& words,
                   const ComRunOptions& options, ComRunFigures* figures) {
  vpc::CurrentMachine scope(m);
  // The host's delivery into its own routines stays off: the guest's CPU
  // takes the requests.
  vpc::Trace* trace = m.trace();
  m.set_trace(nullptr);
  m.interrupts(false);
  m.set_trace(trace);

  write_psp(m, words);
  for (size_t i = 0; i < image.bytes.size(); ++i)
    m.memory.write8(kPspSegment, static_cast<uint16_t>(kImageOffset + i), image.bytes[i]);
  m.memory.write16(kPspSegment, kStackTop, 0);  // a return lands on the PSP's int 20h

  vpc::Cpu cpu(m);
  vpc::DosServices dos(m, cpu);
  cpu.set_service_handler([&dos](uint8_t v) { dos.serve(v); });
  cpu.set_after_port([&dos] { dos.keep_bios_data(); });
  if (options.services_change != nullptr) options.services_change->apply(dos);
  if (options.count_instructions) {
    cpu.count_instructions();
    cpu.profile_segment(uint32_t{kPspSegment} << 4);
  }
  for (vpc::CpuReg r : {vpc::CpuReg::Ds, vpc::CpuReg::Es, vpc::CpuReg::Ss})
    cpu.set_reg(r, kPspSegment);
  cpu.set_reg(vpc::CpuReg::Sp, kStackTop);
  cpu.set_reg(vpc::CpuReg::Flags, kStartFlags);
  if (m.trace()) cpu.trace_interrupt_flag();
  if (volatile uint32_t* slot = watched_block_slot()) cpu.record_blocks_to(slot);

  // The firmware file's bytes stay as first opened until the run ends.
  m.keep_file_copies(true);
  cpu.run(kPspSegment, kImageOffset);

  RunOutcome outcome = run_outcome(cpu);
  if (figures) {
    figures->instructions = cpu.instructions();
    figures->service_calls = dos.calls();
    figures->services = dos.calls_by_service();
    figures->bytes_read = dos.bytes_read();
    figures->longest_quiet_blocks = cpu.longest_quiet_blocks();
    figures->most_still_calls = dos.most_still_calls();
    figures->profile = cpu.profile();
    figures->sizes = cpu.profile_sizes();
  }
  m.close_all_files();
  return outcome;
}

}  // namespace host
