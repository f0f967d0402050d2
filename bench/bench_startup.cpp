// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up against the flash size: a usage error and the probe (Esc at the
// drive question) on a machine whose drive has a 1 MiB and a 16 MiB flash,
// with the flash stored in the state folder as after an earlier run. The
// flash is read a page at a time when an image is staged or saved, so both
// sizes cost the same at start.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "host/view/run.h"
#include "vpc/config/key_script.h"

namespace {

// A state folder holding a stored flash of the given size.
class StoredFlash {
 public:
  explicit StoredFlash(uint32_t size) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vulm-bench-state-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    std::ofstream(path_ / "drive-2.flash", std::ios::binary)
        .write(std::vector<char>(size, '\x5A').data(), size);
  }
  ~StoredFlash() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

void start_up(benchmark::State& state, const std::vector<std::string>& words, const char* keys,
              int want_status) {
  uint32_t size = static_cast<uint32_t>(state.range(0)) << 20;
  StoredFlash stored(size);
  vpc::MachineConfig config = bench::flash_machine(size);
  for (auto _ : state) {
    vpc::Machine m(config, vpc::ClockMode::Virtual, stored.str());
    for (const vpc::TimedKey& k : vpc::parse_key_script(keys)) m.keyboard.push(k);
    m.set_directory(std::string(VULM_SOURCE_DIR) + "/examples");
    if (host::run_program(m, words).status != want_status) state.SkipWithError("unexpected end");
  }
  state.counters["flash_MiB"] = static_cast<double>(state.range(0));
}

void BM_StartUp_UsageError(benchmark::State& state) {
  start_up(state, {}, "", 1);
}
BENCHMARK(BM_StartUp_UsageError)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_StartUp_Probe(benchmark::State& state) {
  start_up(state, {"v106"}, "Esc", 0);
}
BENCHMARK(BM_StartUp_Probe)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace
