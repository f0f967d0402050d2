// SPDX-License-Identifier: GPL-2.0-or-later
// vulm.com's own cost on the virtual PC's CPU: the wall time of a whole
// 1 MiB flash on the virtual clock, and where the guest's instructions go.
// Instructions are counted with a code hook (here only: it makes the CPU
// several times slower), over two flashes of different sizes, so that the
// difference is the programming loop and the per-byte work alone: per
// exchange (two firmware bytes), per firmware byte, by routine of the map.
#include <benchmark/benchmark.h>
#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>

#include "bench_support.h"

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

// The routines of the map file: start offset and name, in order. Routines
// of an anonymous namespace have no symbol line, only their section
// (".text.<mangled name>" with the address on the next line): they are named
// from it, so their instructions are not counted in the routine before.
std::vector<std::pair<uint32_t, std::string>> routines() {
  std::string map = binary().path.substr(0, binary().path.rfind('.')) + ".map";
  std::ifstream in(map);
  std::map<uint32_t, std::string> by_offset;
  static const std::regex kSymbol(R"(^\s+0x([0-9a-f]{8})\s+([A-Za-z_][^=]*)$)");
  static const std::regex kSection(R"(^ \.text\.(_Z\S+)$)");
  static const std::regex kSectionPlace(R"(^\s+0x([0-9a-f]{8})\s+0x[0-9a-f]+\s+\S+$)");
  std::string line;
  std::string section;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, kSymbol)) {
      by_offset[static_cast<uint32_t>(std::stoul(m[1], nullptr, 16))] = m[2];
    } else if (std::regex_match(line, m, kSection)) {
      section = m[1];
      continue;
    } else if (!section.empty() && std::regex_match(line, m, kSectionPlace)) {
      int status = 0;
      char* name = abi::__cxa_demangle(section.c_str(), nullptr, nullptr, &status);
      by_offset.emplace(static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)),
                        status == 0 ? name : section);
      std::free(name);
    }
    section.clear();
  }
  return {by_offset.begin(), by_offset.end()};
}

void BM_Com_InstructionsPerExchange(benchmark::State& state) {
  static bench::FirmwareFolder small(64 << 10), large(192 << 10);
  host::ComRunOptions counting;
  counting.count_instructions = true;
  bench::FlashRun a, b;
  host::ComRunFigures fa, fb;
  for (auto _ : state) {
    a = bench::flash_with_binary(small, binary(), counting, &fa);
    b = bench::flash_with_binary(large, binary(), counting, &fb);
    state.SetIterationTime(a.seconds + b.seconds);
  }
  double exchanges = static_cast<double>(b.exchanges - a.exchanges);
  double bytes = static_cast<double>(large.image().size() - small.image().size());
  state.counters["instructions_per_exchange"] =
      static_cast<double>(fb.instructions - fa.instructions) / exchanges;
  state.counters["instructions_per_byte"] =
      static_cast<double>(fb.instructions - fa.instructions) / bytes;
  state.counters["services_per_exchange"] =
      static_cast<double>(fb.service_calls - fa.service_calls) / exchanges;
  state.counters["accesses_per_exchange"] =
      static_cast<double>((b.port_accesses - a.port_accesses)) / exchanges;

  // Where they go: per exchange, by routine.
  std::vector<std::pair<uint32_t, std::string>> names = routines();
  std::map<std::string, double> by_routine;
  for (uint32_t offset = 0; offset < fb.profile.size(); ++offset) {
    uint64_t n = fb.profile[offset] - fa.profile[offset];
    if (n == 0) continue;
    auto it = std::upper_bound(names.begin(), names.end(), std::make_pair(offset, std::string()),
                               [](const auto& x, const auto& y) { return x.first < y.first; });
    by_routine[it == names.begin() ? "?" : std::prev(it)->second] += static_cast<double>(n);
  }
  std::vector<std::pair<double, std::string>> ranked;
  for (const auto& [name, n] : by_routine) ranked.emplace_back(n / exchanges, name);
  std::sort(ranked.rbegin(), ranked.rend());
  std::printf("guest instructions per exchange of the programming loop, by routine:\n");
  for (const auto& [n, name] : ranked)
    if (n >= 0.05) std::printf("  %7.2f  %s\n", n, name.c_str());
}
BENCHMARK(BM_Com_InstructionsPerExchange)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
