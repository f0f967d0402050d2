// SPDX-License-Identifier: GPL-2.0-or-later
// The frame build and the checksum pre-pass, in MB/s of firmware text.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_support.h"
#include "host/view/run.h"
#include "src/VKT_BFL1.h"
#include "src/firmware_check.h"

namespace {

// A page line of the default layout: 10 header bytes, 128 payload, slot.
std::string page_line() {
  std::string line = "5652000300000100009A";
  for (int i = 0; i < 128; ++i)
    line += "0123456789ABCDEF"[(i * 7) % 16], line += "FEDCBA9876543210"[i % 16];
  return line + "0000\n";
}

void BM_ConvertHEX_2_BIN(benchmark::State& state) {
  std::string line = page_line();
  for (auto _ : state) {
    vulm::ConvertHEX_2_BIN(line.c_str());
    benchmark::DoNotOptimize(vulm::BinBuf[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ConvertHEX_2_BIN);

void BM_PayloadSum(benchmark::State& state) {
  std::string line = page_line();
  for (auto _ : state) benchmark::DoNotOptimize(vulm::payload_sum(line.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_PayloadSum);

// The whole pre-pass over the file of a 1 MiB image, through the platform's
// DOS text streams on the virtual PC, adding the page lines up (as it does
// when the file check has not given it the sum).
void BM_PrePass_1MiB(benchmark::State& state) {
  bench::FirmwareFolder folder(1 << 20);
  vpc::Machine m(bench::flash_machine(1 << 20));
  m.set_directory(folder.path());
  vpc::CurrentMachine scope(m);
  std::strcpy(vulm::firmware_name, "v106.vrd");
  size_t bytes = std::filesystem::file_size(folder.file());
  for (auto _ : state) {
    vulm::TotalDataCHKSUM = 0;
    vulm::image_sum_known = false;
    vulm::checksum_prepass();
    benchmark::DoNotOptimize(vulm::TotalDataCHKSUM);
    vulm::fclose(vulm::SourceFile);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PrePass_1MiB)->Unit(benchmark::kMillisecond);

// The firmware file check of the same file, which also yields the sum.
void BM_FileCheck_1MiB(benchmark::State& state) {
  bench::FirmwareFolder folder(1 << 20);
  vpc::Machine m(bench::flash_machine(1 << 20));
  m.set_directory(folder.path());
  vpc::CurrentMachine scope(m);
  size_t bytes = std::filesystem::file_size(folder.file());
  for (auto _ : state) {
    vulm::FirmwareProblem problem{0, nullptr};
    uint16_t sum = 0;
    if (!vulm::check_firmware_file("v106.vrd", &problem, &sum)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FileCheck_1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
