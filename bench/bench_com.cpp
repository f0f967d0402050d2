// SPDX-License-Identifier: GPL-2.0-or-later
// vulm.com's own cost on the virtual PC's CPU: the wall time of a whole
// 1 MiB flash on the virtual clock, and where the guest's instructions go.
// Instructions are counted with a code hook (here only: it makes the CPU
// several times slower), over two flashes of different sizes, so that the
// difference is the programming loop and the per-byte work alone: per
// exchange (two firmware bytes), per firmware byte, by routine of the map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "bench/x86_timing.h"
#include "host/view/link_map.h"

namespace {

const host::ComImage& binary() {
  static host::ComImage image = host::load_com(VULM_COM);
  return image;
}

void report(benchmark::State& state, const bench::FlashRun& run, const host::ComRunFigures& f) {
  if (run.outcome.status != 0 || !run.flash_matches) state.SkipWithError("the flash failed");
  double exchanges = static_cast<double>(run.exchanges);
  state.counters["exchanges"] = exchanges;
  state.counters["ns_per_exchange"] = run.seconds * 1e9 / exchanges;
  state.counters["accesses_per_exchange"] = static_cast<double>(run.port_accesses) / exchanges;
  state.counters["services_per_exchange"] = static_cast<double>(f.service_calls) / exchanges;
  // How far the binary stays from the bounds at which a computing guest's
  // virtual time starts to move (vpc::Cpu::kQuietBlocks,
  // vpc::DosServices::kStillCalls).
  state.counters["longest_quiet_blocks"] = static_cast<double>(f.longest_quiet_blocks);
  state.counters["most_still_calls"] = static_cast<double>(f.most_still_calls);
}

// The whole 1 MiB flash, probe to done screen, on the virtual clock.
void BM_Com_Flash1MiB_VirtualClock(benchmark::State& state) {
  static bench::FirmwareFolder folder(1 << 20);
  bench::FlashRun run;
  host::ComRunFigures figures;
  for (auto _ : state) {
    run = bench::flash_with_binary(folder, binary(), {}, &figures);
    state.SetIterationTime(run.seconds);
  }
  report(state, run, figures);
  state.counters["wall_s"] = run.seconds;
}
BENCHMARK(BM_Com_Flash1MiB_VirtualClock)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The routines of the map file (host::LinkMap::routines): start offset and
// name, in order.
std::vector<std::pair<uint32_t, std::string>> routines() {
  host::LinkMap map = host::LinkMap::read(host::com_map_path(binary().path));
  std::vector<std::pair<uint32_t, std::string>> out;
  for (const auto& [address, name] : map.routines())
    out.emplace_back(static_cast<uint32_t>(address), name);
  return out;
}

// The model's costs beside the instructions (stated, not measured): an ISA
// port access 1 us; a DOS file read 0.5 us a byte (the disk's data in
// 16-bit ISA words, DOS's copy out of its buffers) and 50 us a call; any
// other DOS or BIOS call 20 us. The program's own waits (its delays, a key)
// come on top.
constexpr double kPortAccessUs = 1.0;
constexpr double kReadByteUs = 0.5;
constexpr double kReadCallUs = 50.0;
constexpr double kOtherCallUs = 20.0;
constexpr uint16_t kDosRead = 0x213F;

// Where the instructions go, by routine of the map: per exchange.
std::vector<std::pair<double, std::string>> by_routine(const host::ComRunFigures& f,
                                                       double exchanges) {
  std::vector<std::pair<uint32_t, std::string>> names = routines();
  std::map<std::string, double> sums;
  for (uint32_t offset = 0; offset < f.profile.size(); ++offset) {
    if (f.profile[offset] == 0) continue;
    auto it = std::upper_bound(names.begin(), names.end(), std::make_pair(offset, std::string()),
                               [](const auto& x, const auto& y) { return x.first < y.first; });
    sums[it == names.begin() ? "?" : std::prev(it)->second] +=
        static_cast<double>(f.profile[offset]);
  }
  std::vector<std::pair<double, std::string>> ranked;
  for (const auto& [name, n] : sums) ranked.emplace_back(n / exchanges, name);
  std::sort(ranked.rbegin(), ranked.rend());
  return ranked;
}

// The program's segment as the CPU saw it: the PSP's 256 bytes, then the image.
std::vector<uint8_t> segment_code() {
  std::vector<uint8_t> code(0x100, 0);
  code.insert(code.end(), binary().bytes.begin(), binary().bytes.end());
  return code;
}

void print_mix(const host::ComRunFigures& f, double exchanges, uint64_t accesses) {
  std::map<std::string, uint64_t> classes;
  std::vector<uint8_t> code = segment_code();
  for (uint32_t offset = 0; offset < f.profile.size(); ++offset)
    if (f.profile[offset] != 0)
      classes[bench::classify(code, offset, f.sizes[offset]).name] += f.profile[offset];
  std::vector<std::pair<uint64_t, std::string>> ranked;
  for (const auto& [name, n] : classes) ranked.emplace_back(n, name);
  std::sort(ranked.rbegin(), ranked.rend());
  uint64_t own = 0;
  for (const auto& [n, name] : ranked) own += n;
  std::printf("\nthe run's mix, per exchange:\n  the binary's own instructions %.2f:",
              own / exchanges);
  for (const auto& [n, name] : ranked)
    if (n / exchanges >= 0.05) std::printf(" %s %.2f,", name.c_str(), n / exchanges);
  std::printf("\n  DOS and BIOS calls %.4f:", static_cast<double>(f.service_calls) / exchanges);
  for (const auto& [service, n] : f.services)
    std::printf(" int %02Xh AH=%02Xh %.4f,", service >> 8, service & 0xFF, n / exchanges);
  std::printf("\n  bytes moved by DOS file reads %.2f\n  port accesses %.4f\n",
              static_cast<double>(f.bytes_read) / exchanges, accesses / exchanges);
}

void print_model(const host::ComRunFigures& f, double exchanges, uint64_t accesses) {
  std::vector<uint8_t> code = segment_code();
  auto reads = f.services.find(kDosRead);
  double read_calls = reads == f.services.end() ? 0 : static_cast<double>(reads->second);
  double other_calls = static_cast<double>(f.service_calls) - read_calls;
  double dos_us =
      (f.bytes_read * kReadByteUs + read_calls * kReadCallUs + other_calls * kOtherCallUs) /
      exchanges;
  double ports_us = accesses * kPortAccessUs / exchanges;
  std::printf(
      "\nthe run on a slow PC, per exchange (us), and the whole flash (s): instructions at "
      "the 386's and 486's published clocks, a port access %.1f us, a DOS read %.1f us a byte "
      "and %.0f us a call, other calls %.0f us\n",
      kPortAccessUs, kReadByteUs, kReadCallUs, kOtherCallUs);
  std::printf("  %-10s %12s %8s %8s %8s %10s   %s\n", "PC", "instructions", "DOS", "ports", "total",
              "flash s", "clocks an exchange: execution, bus");
  for (const bench::CpuModel& cpu : bench::kCpuModels) {
    bench::ModelTotals t = bench::model_run(code, f.profile, f.sizes, cpu);
    double instructions_us = t.cost(cpu) / cpu.mhz / exchanges;
    double total = instructions_us + dos_us + ports_us;
    char bus[16] = "cache";
    if (!cpu.i486) std::snprintf(bus, sizeof bus, "%.1f", t.bus_clocks / exchanges);
    std::printf("  %-10s %12.2f %8.2f %8.2f %8.2f %10.1f   %.1f, %s\n", cpu.name, instructions_us,
                dos_us, ports_us, total, total * exchanges / 1e6, t.clocks / exchanges, bus);
    if (t.unknown != 0)
      std::printf("  (%llu instructions of a class the model does not know, at 4 and 3 clocks)\n",
                  static_cast<unsigned long long>(t.unknown));
  }
  std::printf("  %-10s %12s %8s %8.2f %8.2f %10.1f\n", "ports only", "", "", ports_us, ports_us,
              ports_us * exchanges / 1e6);
}

// Counted over the whole 1 MiB flash, probe to done screen (start-up
// included), and against a 64 KiB flash, so that the difference is what
// each further exchange costs.
void BM_Com_InstructionsPerExchange(benchmark::State& state) {
  static bench::FirmwareFolder small(64 << 10), large(1 << 20);
  host::ComRunOptions counting;
  counting.count_instructions = true;
  bench::FlashRun a, b;
  host::ComRunFigures fa, fb;
  for (auto _ : state) {
    a = bench::flash_with_binary(small, binary(), counting, &fa);
    b = bench::flash_with_binary(large, binary(), counting, &fb);
    state.SetIterationTime(a.seconds + b.seconds);
  }
  if (b.outcome.status != 0 || !b.flash_matches) state.SkipWithError("the flash failed");
  double exchanges = static_cast<double>(b.exchanges);
  double more = static_cast<double>(b.exchanges - a.exchanges);
  state.counters["instructions_per_exchange"] = static_cast<double>(fb.instructions) / exchanges;
  state.counters["further_exchange"] =
      static_cast<double>(fb.instructions - fa.instructions) / more;
  state.counters["instructions_per_byte"] =
      static_cast<double>(fb.instructions) / static_cast<double>(large.image().size());
  state.counters["services_per_exchange"] = static_cast<double>(fb.service_calls) / exchanges;
  state.counters["accesses_per_exchange"] = static_cast<double>(b.port_accesses) / exchanges;
  state.counters["read_bytes_per_exchange"] = static_cast<double>(fb.bytes_read) / exchanges;

  std::printf(
      "guest instructions per exchange over the whole 1 MiB flash (%llu exchanges, start-up "
      "included): %.2f; each further exchange (1 MiB against 64 KiB): %.2f\nby routine:\n",
      static_cast<unsigned long long>(b.exchanges), fb.instructions / exchanges,
      (fb.instructions - fa.instructions) / more);
  for (const auto& [n, name] : by_routine(fb, exchanges))
    if (n >= 0.05) std::printf("  %7.2f  %s\n", n, name.c_str());
  print_mix(fb, exchanges, b.port_accesses);
  print_model(fb, exchanges, b.port_accesses);
}
BENCHMARK(BM_Com_InstructionsPerExchange)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
