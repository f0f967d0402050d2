// SPDX-License-Identifier: GPL-2.0-or-later
// The program against the machine alone, pair by pair in one process: each
// pair runs the whole 1 MiB flash with the program and the same frames
// without it, in alternating order, and the ratio is taken within the pair,
// so drift of a shared machine falls on both sides. Linked as vulm-pc is
// (the same libraries, the same link-time optimisation), so it measures the
// code vulm-pc runs.
//   vulm_pair_bench [pairs] [image KiB]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"

namespace {

struct Spread {
  double median, low, high;
};

Spread spread_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

void print(const char* what, const Spread& s, const char* unit) {
  std::printf("%-34s median %7.2f%s  (min %.2f, max %.2f)\n", what, s.median, unit, s.low, s.high);
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = argc > 1 ? std::atoi(argv[1]) : 15;
  size_t kib = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 1024;
  if (pairs < 1 || kib < 1) {
    std::fprintf(stderr, "usage: vulm_pair_bench [pairs] [image KiB]\n");
    return 1;
  }
  bench::FirmwareFolder folder(kib << 10);
  // One of each first, so that caches and the page cache are warm for both.
  bench::flash_with_program(folder, vpc::ClockMode::Virtual);
  bench::flash_without_program(folder);

  std::vector<double> program_ns, alone_ns, ratio;
  uint64_t exchanges = 0;
  for (int i = 0; i < pairs; ++i) {
    bench::FlashRun with, without;
    if (i % 2 == 0) {
      with = bench::flash_with_program(folder, vpc::ClockMode::Virtual);
      without = bench::flash_without_program(folder);
    } else {
      without = bench::flash_without_program(folder);
      with = bench::flash_with_program(folder, vpc::ClockMode::Virtual);
    }
    if (with.outcome.status != 0 || !with.flash_matches || without.outcome.status != 0 ||
        !without.flash_matches || with.exchanges == 0 || without.exchanges == 0) {
      std::fprintf(stderr, "vulm_pair_bench: a flash failed in pair %d\n", i + 1);
      return 2;
    }
    exchanges = with.exchanges;
    double a = with.seconds * 1e9 / static_cast<double>(with.exchanges);
    double b = without.seconds * 1e9 / static_cast<double>(without.exchanges);
    program_ns.push_back(a);
    alone_ns.push_back(b);
    ratio.push_back(a / b);
  }
  std::printf("%d pairs, %zu KiB image, %llu exchanges a flash\n", pairs, kib,
              static_cast<unsigned long long>(exchanges));
  print("whole program, ns an exchange", spread_of(program_ns), "");
  print("machine alone, ns an exchange", spread_of(alone_ns), "");
  print("program / machine alone, per pair", spread_of(ratio), "");
  return 0;
}
