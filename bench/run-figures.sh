#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The project's performance figures, each printed with the command that
# produced it: the program against the machine alone pair by pair
# (vulm_pair_bench, linked as vulm-pc is), Google Benchmark (the real clock,
# frame build and pre-pass), peak memory of whole runs with a 1 MiB and a
# 4 MiB image on a 16 MiB flash, callgrind's instruction count of the 1 MiB
# flash, and the CPU share of vulm on the real clock during the demo's
# progress bar; vulm.com's instructions, their mix and the slow-PC model come
# with vulm_bench's BM_Com_* figures. The machine's load is printed at the
# start and the end. Ends with 0 when every figure was printed.
#   bench/run-figures.sh [--quick]   --quick skips callgrind and the CPU share
# VULM_COMPARE_COM=DIR adds vulm.com's 1 MiB flash side by side with the
# vulm-pc and vulm.com kept in DIR (bench/com-side-by-side.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
# vulm.com for the BM_Com_* figures.
cmake --preset dos >/dev/null && cmake --build --preset dos -j 4 >/dev/null
bin=build/default
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

show() { printf '\n$ %s\n' "$*"; "$@"; }

echo "# $(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m), load average $(cut -d' ' -f1-3 /proc/loadavg)"

show "$bin/bench/vulm_pair_bench" 21
show "$bin/bench/vulm_bench" --benchmark_counters_tabular=true

# Deterministic images and their firmware files: 1 MiB, and 4 MiB in pages
# of 136 bytes, about the largest file whose page count (its length / 280)
# fits the program's 16-bit NumOfPages.
bench/firmware-file.sh "$work/1" 1
bench/firmware-file.sh "$work/4" 4 136
machine=examples/machines/big_flash.toml  # a drive with 16 MiB of flash

# The done screen waits for a key: none is left, so the run ends there (125)
# with the flash committed, which the report shows.
for mib in 1 4; do
  printf '\n$ /usr/bin/time -f "peak %%M KiB" %s --machine big_flash.toml --dir %s --keys "2 y" --report r.json -- v106\n' "$bin/vulm-pc" "$mib-MiB-image"
  /usr/bin/time -f "peak %M KiB" "$bin/vulm-pc" --machine "$machine" --dir "$work/$mib" \
    --keys "2 y" --report "$work/r$mib.json" -- v106 || true
  grep -o '"committed": [a-z]*' "$work/r$mib.json"
done

if [ "${1:-}" != "--quick" ] && command -v valgrind >/dev/null; then
  printf '\n$ valgrind --tool=callgrind %s --dir 1-MiB-image --keys "2 y" -- v106\n' "$bin/vulm-pc"
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$bin/vulm-pc" --dir "$work/1" \
    --keys "2 y" -- v106 >/dev/null 2>&1 || true
  # Through a file: grep -m1 on a pipe would end the annotation with SIGPIPE.
  callgrind_annotate "$work/cg.out" >"$work/cg.txt" 2>/dev/null
  grep -m1 "PROGRAM TOTALS" "$work/cg.txt"
fi

if [ "${1:-}" != "--quick" ]; then
  show bench/cpu-real-clock.sh 10
fi

if [ -n "${VULM_COMPARE_COM:-}" ]; then
  show bench/com-side-by-side.sh "$VULM_COMPARE_COM" --runs 5
fi
echo "# done, load average $(cut -d' ' -f1-3 /proc/loadavg)"
