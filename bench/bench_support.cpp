// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/bench_support.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "common/firmware_layout.h"
#include "src/VKT_BFL1.h"
#include "vpc/config/key_script.h"
#include "vpc/talmero/drive.h"

namespace bench {
namespace {

std::vector<uint8_t> deterministic_image(size_t bytes) {
  std::vector<uint8_t> image(bytes);
  uint32_t x = 0x12345678;
  for (uint8_t& b : image) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return image;
}

const vpc::TalmeroDrive& drive_of(const vpc::Machine& m) {
  const auto* d = dynamic_cast<const vpc::TalmeroDrive*>(m.channels[1].device(0));
  if (d == nullptr) throw std::runtime_error("no TALMERO drive at position 2");
  return *d;
}

// The done screen's key: there only when the program waits for it, so no
// key is waiting while the drive phases test for one.
class KeyOnDemand : public vpc::FrontEnd {
 public:
  bool supply_key(vpc::Machine& m) override {
    m.keyboard.push({'x', 0});
    return true;
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

FirmwareFolder::FirmwareFolder(size_t image_bytes) : image_(deterministic_image(image_bytes)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vulm-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder");
  path_ = pattern;
  std::ofstream out(file(), std::ios::binary);
  for (const std::string& line : mkvrd::pack_lines(image_, mkvrd::PackOptions{}))
    out << line << '\n';
}

FirmwareFolder::~FirmwareFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

vpc::MachineConfig flash_machine(uint32_t flash_size) {
  vpc::MachineConfig m = vpc::MachineConfig::default_machine();
  for (vpc::DeviceConfig& d : m.devices)
    if (d.kind == vpc::DeviceKind::Talmero) d.flash_size = flash_size;
  return m;
}

namespace {

// One whole flash of the folder's firmware on the default machine, the
// question and confirmation answered; run starts the program on the machine.
template <typename Run>
FlashRun timed_flash(const FirmwareFolder& folder, vpc::ClockMode clock, Run run_on) {
  uint32_t flash_size = static_cast<uint32_t>(folder.image().size());
  vpc::Machine m(flash_machine(flash_size), clock);
  for (const vpc::TimedKey& k : vpc::parse_key_script("2 y")) m.keyboard.push(k);
  KeyOnDemand keys;
  m.set_front_end(&keys);
  m.set_directory(folder.path());
  m.set_deadline_ms(200000000);
  auto start = std::chrono::steady_clock::now();
  FlashRun run;
  run.outcome = run_on(m);
  // Time the real clock slept for a slow drive is not the program's.
  run.seconds = seconds_since(start) - static_cast<double>(m.clock.slept_ns()) / 1e9;
  const vpc::TalmeroDrive& d = drive_of(m);
  run.exchanges = d.loader().exchanges();
  run.port_accesses = m.port_reads + m.port_writes;
  const std::vector<uint8_t>& flash = d.loader().flash();
  run.flash_matches = std::equal(folder.image().begin(), folder.image().end(), flash.begin());
  return run;
}

}  // namespace

FlashRun flash_with_program(const FirmwareFolder& folder, vpc::ClockMode clock) {
  return timed_flash(folder, clock, [](vpc::Machine& m) { return host::run_program(m, {"v106"}); });
}

FlashRun flash_with_binary(const FirmwareFolder& folder, const host::ComImage& image,
                           const host::ComRunOptions& options, host::ComRunFigures* figures) {
  return timed_flash(folder, vpc::ClockMode::Virtual, [&](vpc::Machine& m) {
    return host::run_com(m, image, {"v106"}, options, figures);
  });
}

FlashRun flash_without_program(const FirmwareFolder& folder) {
  uint32_t flash_size = static_cast<uint32_t>(folder.image().size());
  vpc::Machine m(flash_machine(flash_size));
  vpc::CurrentMachine scope(m);
  // The frames in the order a drive that accepts everything asks for them:
  // header, every line, checksum, final; built before the clock starts.
  std::vector<std::string> lines;
  {
    std::ifstream in(folder.file());
    std::string line;
    while (std::getline(in, line)) lines.push_back(line + "\n");
  }
  uint16_t image_sum = 0;
  for (size_t i = 3; i < lines.size(); ++i)
    image_sum = static_cast<uint16_t>(image_sum + vulm::payload_sum(lines[i].c_str()));
  std::vector<std::vector<uint8_t>> frames;
  auto build = [&](std::string text, int8_t command) {
    vulm::InsertCommand(text.data(), command);
    if (command == 6) {
      vulm::TotalDataCHKSUM = image_sum;
      vulm::InsertCheckSum(text.data());
    }
    vulm::ConvertHEX_2_BIN(text.c_str());
    frames.emplace_back(vulm::BinBuf, vulm::BinBuf + text.size() / 2);
  };
  build(lines[0], 1);
  for (const std::string& l : lines) build(l, 3);
  build(lines[1], 6);
  build(lines[2], 2);

  // Through the same platform services the program calls, so that both
  // sides pay the same instruction boundary in the same link.
  const uint16_t base = 0x170;
  vulm::outportb(base + 6, 0xA0);
  vulm::outportb(base + 7, 0xE4);  // wake the loader
  vulm::outportb(base + 2, 1);     // open the phase
  uint64_t accesses_before = m.port_reads + m.port_writes;
  auto start = std::chrono::steady_clock::now();
  for (const std::vector<uint8_t>& f : frames) {
    for (size_t i = 0; i + 1 < f.size(); i += 2) {
      vulm::outportb(base + 5, f[i]);
      vulm::outportb(base + 4, f[i + 1]);
      vulm::outportb(base + 2, 0x80);
      while ((vulm::inportb(base + 3) & 0x80) == 0) {
      }
      vulm::outportb(base + 2, 0x7F);
      while ((vulm::inportb(base + 3) & 0x80) != 0) {
      }
      (void)vulm::inportb(base + 3);
    }
  }
  FlashRun run;
  run.seconds = seconds_since(start);
  const vpc::TalmeroDrive& d = drive_of(m);
  run.exchanges = d.loader().exchanges();
  run.port_accesses = m.port_reads + m.port_writes - accesses_before;
  run.outcome.status = d.loader().committed() ? 0 : 5;
  const std::vector<uint8_t>& flash = d.loader().flash();
  run.flash_matches = std::equal(folder.image().begin(), folder.image().end(), flash.begin());
  return run;
}

}  // namespace bench
