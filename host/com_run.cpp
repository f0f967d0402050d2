// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/com_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "host/cpu_program.h"
#include "platform/console.h"
#include "vpc/cpu_x86.h"

namespace host {
namespace {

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

// The largest map file read: a linker map of vulm.com is some 64 KB.
constexpr size_t kMaxMapBytes = 4 << 20;

// A regular file's bytes, opened without blocking (a FIFO or device is
// refused at once) and at most limit of them; std::nullopt when there is
// no such file. Throws std::runtime_error naming the file otherwise.
std::optional<std::string> read_regular_file(const std::string& path, size_t limit,
                                             const char* what) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  auto fail = [&](const std::string& why) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot read the " + std::string(what) + " " + path + ": " + why);
  };
  if (fd < 0) fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) fail("not a regular file");
  if (static_cast<uint64_t>(st.st_size) > limit)
    fail("larger than " + std::to_string(limit) + " bytes");
  std::string bytes;
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(std::strerror(errno));
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
    if (bytes.size() > limit) fail("larger than " + std::to_string(limit) + " bytes");
  }
  ::close(fd);
  return bytes;
}

// An offset of the program's segment from the map's hex text ("0x..."):
// anything else, or an address outside the segment, is a damaged map.
uint16_t map_offset(std::string_view text, const std::string& map_path, int line) {
  std::string_view hex = text.substr(0, 2) == "0x" ? text.substr(2) : text;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
  if (ec != std::errc() || end != hex.data() + hex.size() || value > 0xFFFF)
    throw std::runtime_error("the map file " + map_path + ", line " + std::to_string(line) +
                             ": the address " + std::string(text) +
                             " is not in the program's segment (a damaged map)");
  return static_cast<uint16_t>(value);
}

std::optional<uint16_t> console_state_from_map(const std::string& map_text,
                                               const std::string& map_path) {
  std::istringstream map(map_text);
  std::string line;
  int number = 0;
  while (std::getline(map, line)) {
    ++number;
    if (line.find(kConsoleSection) == std::string::npos) continue;
    std::string where;
    if (!std::getline(map, where)) continue;
    ++number;
    if (where.find(kConsoleObject) == std::string::npos) continue;
    size_t at = where.find("0x");
    if (at == std::string::npos) continue;
    size_t end = where.find_first_of(" \t", at);
    return map_offset(std::string_view(where).substr(at, end - at), map_path, number);
  }
  return std::nullopt;
}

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

// The host's view of the program's console, for the dumps: the cursor as
// the program last gave it to the BIOS, the attribute from its own memory.
void sync_console(vpc::Machine& m, const ComImage& image) {
  vulm::ConsoleState& c = vulm::console_state();
  c.column = m.bios.cursor_column() + 1;
  c.row = m.bios.cursor_row() + 1;
  if (image.console_state_offset)
    c.attribute =
        m.memory.read8(kPspSegment, static_cast<uint16_t>(*image.console_state_offset + 8));
}

std::map<std::string, uint16_t> symbols_from_map(const std::string& map_text,
                                                 const std::string& map_path) {
  std::map<std::string, uint16_t> out;
  std::istringstream map(map_text);
  static const std::regex kSymbol(R"(^\s+0x([0-9a-f]{8})\s+([A-Za-z_][^=]*)$)");
  std::string line;
  std::smatch m;
  int number = 0;
  while (std::getline(map, line)) {
    ++number;
    // Only the lines a symbol can be on: the regex never sees a long line.
    if (line.size() < 200 && std::regex_match(line, m, kSymbol))
      out[m[2]] = map_offset(m[1].str(), map_path, number);
  }
  return out;
}

}  // namespace

bool cpu_in_process() {
  return true;
}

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
  constexpr size_t kMaxImage = 0x10000 - kImageOffset - 2;  // one segment, and the stack's word
  std::optional<std::string> bytes = read_regular_file(path, kMaxImage, "program");
  if (!bytes) throw std::runtime_error("cannot read the program " + path + ": no such file");
  if (bytes->empty())
    throw std::runtime_error("not a .COM program (empty, or more than one segment): " + path);
  ComImage image;
  image.path = path;
  image.bytes.assign(bytes->begin(), bytes->end());
  std::string map = path;
  size_t dot = map.find_last_of('.');
  if (dot != std::string::npos && map.find('/', dot) == std::string::npos) map.resize(dot);
  map += ".map";
  if (std::optional<std::string> text = read_regular_file(map, kMaxMapBytes, "map file")) {
    image.console_state_offset = console_state_from_map(*text, map);
    image.symbols = symbols_from_map(*text, map);
  }
  return image;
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
  dos.set_before_key_wait([&m, &image] { sync_console(m, image); });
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
  if (volatile uint32_t* slot = watched_block_slot()) cpu.record_blocks_to(slot);

  // The firmware file's bytes stay as first opened until the run ends.
  m.keep_file_copies(true);
  vulm::console_start(1, 1, 0x07);
  cpu.run(kPspSegment, kImageOffset);
  sync_console(m, image);

  RunOutcome outcome;
  if (cpu.end()) {
    outcome.status = cpu.end()->status;
    outcome.end = cpu.end()->kind;
  } else {
    outcome.status = 64;
    outcome.end = vpc::EndKind::Stopped;
    outcome.stop_message = cpu.stop_message();
  }
  if (figures) {
    figures->instructions = cpu.instructions();
    figures->service_calls = dos.calls();
    figures->longest_quiet_blocks = cpu.longest_quiet_blocks();
    figures->most_still_calls = dos.most_still_calls();
    figures->profile = cpu.profile();
  }
  m.close_all_files();
  return outcome;
}

}  // namespace host
