// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/com_run.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

#include "host/exit_statuses.h"
#include "platform/console.h"
#include "vpc/cpu_x86.h"

namespace host {
namespace {

// Loads a .COM binary with what its linker map tells, runs it on the virtual PC's CPU and turns
// the way it ended into a RunOutcome. Loading yields a ComImage; the run writes the PSP and the
// image into one segment of the machine's memory, connects the DOS services to the CPU, sets the
// registers and starts the guest. The map's offsets let the host read the guest's variables out of
// that memory, for the program state and the console view. Without a map the binary still runs,
// but those reads fall back to defaults.
constexpr uint16_t kImageOffset = 0x100;
constexpr uint16_t kTopOfMemory = 0xA000;  // PSP word 2: the first segment past the program
constexpr uint16_t kTailLength = 0x80;
constexpr int kTailMax = 126;  // characters before the closing carriage return
constexpr uint16_t kStackTop = 0xFFFE;
constexpr uint16_t kStartFlags = 0x0202;  // IF set

// The map line of the console's state: its section, then address, size and
// the object it comes from.
constexpr const char kConsoleSection[] = ".data._ZN4vulm12_GLOBAL__N_15stateE";
constexpr const char kConsoleObject[] = "console.cpp.o";

// The section name must end its line in the map: the address is looked for only on the line after
// it, which is consumed even when it names another object. The search then goes on below.
std::optional<uint16_t> console_state_from_map(const std::string& map_path) {
  std::ifstream map(map_path);
  std::string line;
  while (std::getline(map, line)) {
    if (line.find(kConsoleSection) == std::string::npos) continue;
    std::string where;
    if (!std::getline(map, where) || where.find(kConsoleObject) == std::string::npos) continue;
    size_t at = where.find("0x");
    if (at == std::string::npos) continue;
    // stoul stops at the blank after the address, so the size and object name behind it do no
    // harm.
    return static_cast<uint16_t>(std::stoul(where.substr(at), nullptr, 16));
  }
  return std::nullopt;
}

void write_psp(vpc::Machine& m, const std::vector<std::string>& words) {
  std::string tail;
  for (const std::string& w : words) tail += " " + w;
  // Checked before the first write. With 126 characters from 81h the text ends at FEh and the
  // carriage return takes FFh, the last byte before the image at 100h.
  if (tail.size() > kTailMax)
    throw std::runtime_error("the command line is longer than DOS's 126 characters");
  m.memory.write8(kPspSegment, 0, 0xCD);  // int 20h, DOS's old exit
  m.memory.write8(kPspSegment, 1, 0x20);
  m.memory.write16(kPspSegment, 2, kTopOfMemory);
  // The count includes the blank before each word but not the carriage return: the single word
  // v106 gives 5, text at 81h to 85h and the return at 86h.
  m.memory.write8(kPspSegment, kTailLength, static_cast<uint8_t>(tail.size()));
  for (size_t i = 0; i < tail.size(); ++i)
    m.memory.write8(kPspSegment, static_cast<uint16_t>(kTailLength + 1 + i),
                    static_cast<uint8_t>(tail[i]));
  m.memory.write8(kPspSegment, static_cast<uint16_t>(kTailLength + 1 + tail.size()), '\r');
}

// The host's view of the program's console, for the dumps: the cursor as
// the program last gave it to the BIOS, the attribute from its own memory.
void sync_console(vpc::Machine& m, const ComImage& image) {
  vulm::ConsoleState& c = vulm::console_state();
  // The BIOS counts columns and rows from 0, the console state from 1.
  c.column = m.bios.cursor_column() + 1;
  c.row = m.bios.cursor_row() + 1;
  if (image.console_state_offset)
    c.attribute =
        m.memory.read8(kPspSegment, static_cast<uint16_t>(*image.console_state_offset + 8));
}

std::map<std::string, uint16_t> symbols_from_map(const std::string& map_path) {
  std::map<std::string, uint16_t> out;
  std::ifstream map(map_path);
  // Takes lines holding just an eight-digit address and a name; the ban on = keeps out the linker
  // script's assignments. A name met twice keeps its last address.
  static const std::regex kSymbol(R"(^\s+0x([0-9a-f]{8})\s+([A-Za-z_][^=]*)$)");
  std::string line;
  std::smatch m;
  while (std::getline(map, line))
    if (std::regex_match(line, m, kSymbol))
      out[m[2]] = static_cast<uint16_t>(std::stoul(m[1], nullptr, 16));
  return out;
}

}  // namespace

// A symbol the map lacks reads as 0, so an image without a map gives an idle-looking state. Words
// are sign-extended: FFFFh becomes -1, which the cast for the drive offset turns back into 65535.
ProgramState binary_program_state(const vpc::Machine& m, const ComImage& image) {
  auto word = [&](const char* name) -> int {
    auto it = image.symbols.find(name);
    if (it == image.symbols.end()) return 0;
    return static_cast<int16_t>(m.memory.read16(kPspSegment, it->second));
  };
  ProgramState s;
  s.programming = word("vulm::SourceFile") != 0;  // the low word of a near pointer
  s.page = word("vulm::PageCounter");
  s.pages = word("vulm::NumOfPages");
  s.drive_offset = static_cast<uint16_t>(word("vulm::Drive_OFFSET"));
  s.next_command = word("vulm::NextCommandFromPC");
  s.resends = word("vulm::ResendErrorCounter");
  return s;
}

ComImage load_com(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read the program " + path);
  ComImage image;
  image.path = path;
  image.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  // At most 65278 bytes: the last one then lies at FFFDh, just below the stack's first word at
  // FFFEh.
  if (image.bytes.empty() || image.bytes.size() > 0x10000 - kImageOffset - 2)
    throw std::runtime_error("not a .COM program (empty, or more than one segment): " + path);
  std::string map = path;
  size_t dot = map.find_last_of('.');
  // Only a dot in the file name counts: build/vulm.com leads to build/vulm.map, while out.d/vulm
  // keeps its whole name and leads to out.d/vulm.map.
  if (dot != std::string::npos && map.find('/', dot) == std::string::npos) map.resize(dot);
  image.console_state_offset = console_state_from_map(map + ".map");
  image.symbols = symbols_from_map(map + ".map");
  return image;
}

RunOutcome run_com(vpc::Machine& m, const ComImage& image, const std::vector<std::string>& words,
                   const ComRunOptions& options, ComRunFigures* figures) {
  vpc::CurrentMachine scope(m);
  // The host's delivery into its own routines stays off: the guest's CPU
  // takes the requests.
  vpc::Trace* trace = m.trace();
  // The trace is taken off for this one call and put back, so that the host's own switch cannot
  // show up in the guest's record.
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
  dos.set_before_key_wait([&m, &image] { sync_console(m, image); });
  // Comes after the default handlers are in place and before the guest's first instruction, so the
  // caller's changes hold for the whole run.
  if (options.setup_services) options.setup_services(dos);
  if (options.count_instructions) {
    cpu.count_instructions();
    cpu.profile_segment(uint32_t{kPspSegment} << 4);
  }
  for (vpc::CpuReg r : {vpc::CpuReg::Ds, vpc::CpuReg::Es, vpc::CpuReg::Ss})
    cpu.set_reg(r, kPspSegment);
  cpu.set_reg(vpc::CpuReg::Sp, kStackTop);
  cpu.set_reg(vpc::CpuReg::Flags, kStartFlags);
  if (m.trace()) cpu.trace_interrupt_flag();

  // The firmware file's bytes stay as first opened until the run ends.
  m.keep_file_copies(true);
  vulm::console_start(1, 1, 0x07);
  cpu.run(kPspSegment, kImageOffset);
  // Once more after the run, for output written since the last key wait.
  sync_console(m, image);

  RunOutcome outcome;
  if (cpu.end()) {
    outcome.status = cpu.end()->status;
    outcome.end = cpu.end()->kind;
  } else {
    // No end recorded means the CPU stopped without the program finishing; the message carries the
    // reason.
    outcome.status = kStatusOwnError;
    outcome.end = vpc::EndKind::Stopped;
    outcome.stop_message = cpu.stop_message();
  }
  if (figures) {
    figures->instructions = cpu.instructions();
    figures->service_calls = dos.calls();
    figures->profile = cpu.profile();
  }
  m.close_all_files();
  return outcome;
}

}  // namespace host
