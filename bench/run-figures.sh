#!/usr/bin/env bash
# The project's performance figures, each printed with the command that
# produced it: Google Benchmark (exchange cost beside the machine alone, the
# real clock, frame build and pre-pass), peak memory of whole runs with a
# 1 MiB and a 16 MiB image on a 16 MiB flash, and callgrind's instruction
# count of the 1 MiB flash.
#   bench/run-figures.sh [--quick]   --quick skips callgrind
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
bin=build/default
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

show() { printf '\n$ %s\n' "$*"; "$@"; }

echo "# $(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m)"

show "$bin/bench/vulm_bench" --benchmark_counters_tabular=true

# Deterministic images and their firmware files.
for mib in 1 16; do
  mkdir -p "$work/$mib"
  python3 -c "
import sys, random
random.seed($mib)
sys.stdout.buffer.write(random.randbytes($mib << 20))" >"$work/$mib/image.bin"
  "$bin/mkvrd" pack "$work/$mib/image.bin" -o "$work/$mib/v106.vrd" --version 1.06 --flash-id 0x5441 >/dev/null
done
cat >"$work/flash16.toml" <<'TOML'
[[device]]
position = 0
kind = "ata"
[[device]]
position = 2
kind = "talmero"
flash_size = 16777216
TOML

# The done screen waits for a key: none is left, so the run ends there (125)
# with the flash committed, which the report shows.
for mib in 1 16; do
  printf '\n$ /usr/bin/time -f "peak %%M KiB" %s --machine flash16.toml --dir %s --keys "2 y" --report r.json -- v106\n' "$bin/vulm-pc" "$mib-MiB-image"
  /usr/bin/time -f "peak %M KiB" "$bin/vulm-pc" --machine "$work/flash16.toml" --dir "$work/$mib" \
    --keys "2 y" --report "$work/r$mib.json" -- v106 || true
  grep -o '"committed": [a-z]*' "$work/r$mib.json"
done

if [ "${1:-}" != "--quick" ] && command -v valgrind >/dev/null; then
  printf '\n$ valgrind --tool=callgrind %s --dir 1-MiB-image --keys "2 y" -- v106\n' "$bin/vulm-pc"
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$bin/vulm-pc" --dir "$work/1" \
    --keys "2 y" -- v106 >/dev/null 2>&1 || true
  callgrind_annotate "$work/cg.out" 2>/dev/null | grep -m1 "PROGRAM TOTALS"
fi
