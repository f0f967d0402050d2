// SPDX-License-Identifier: GPL-2.0-or-later
// The whole flash of a 1 MiB image on the virtual clock with a drive that
// answers at once, side by side with the machine alone; and the same flash
// on the real clock. Reported per exchange (two frame bytes).
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

namespace {

const bench::FirmwareFolder& image_1mib() {
  static bench::FirmwareFolder folder(1 << 20);
  return folder;
}

void report(benchmark::State& state, const bench::FlashRun& run, double seconds) {
  if (run.outcome.status != 0 || !run.flash_matches) state.SkipWithError("the flash failed");
  double exchanges = static_cast<double>(run.exchanges);
  state.counters["exchanges"] = exchanges;
  state.counters["exchanges_per_s"] =
      benchmark::Counter(exchanges * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["ns_per_exchange"] = seconds * 1e9 / exchanges;
  state.counters["accesses_per_exchange"] = static_cast<double>(run.port_accesses) / exchanges;
  state.counters["accesses_per_byte"] =
      static_cast<double>(run.port_accesses) / static_cast<double>(image_1mib().image().size());
}

void BM_Flash1MiB_Program_VirtualClock(benchmark::State& state) {
  bench::FlashRun run;
  double seconds = 0;
  for (auto _ : state) {
    run = bench::flash_with_program(image_1mib(), vpc::ClockMode::Virtual);
    seconds += run.seconds;
    state.SetIterationTime(run.seconds);
  }
  report(state, run, seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Flash1MiB_Program_VirtualClock)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_Flash1MiB_MachineAlone(benchmark::State& state) {
  bench::FlashRun run;
  double seconds = 0;
  for (auto _ : state) {
    run = bench::flash_without_program(image_1mib());
    seconds += run.seconds;
    state.SetIterationTime(run.seconds);
  }
  report(state, run, seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Flash1MiB_MachineAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The real clock: the delays of the probe and the link check are slept and
// left out, so the figure is the cost of the exchanges and key polls.
void BM_Flash1MiB_Program_RealClock(benchmark::State& state) {
  bench::FlashRun run;
  double seconds = 0;
  for (auto _ : state) {
    run = bench::flash_with_program(image_1mib(), vpc::ClockMode::Real);
    seconds += run.seconds;
    state.SetIterationTime(run.seconds);
  }
  report(state, run, seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Flash1MiB_Program_RealClock)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
