#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the libFuzzer targets (preset fuzz, clang) and runs each one for
# SECONDS seconds, starting from its seed corpus fuzz/corpus/<name>/ (new
# inputs go to build/fuzz/corpus/<name>/, the seeds stay as they are).
# A crash leaves its input in build/fuzz/findings/<name>/; the script then
# ends with status 1 after every target has had its turn.
#   scripts/fuzz.sh [SECONDS]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/common.sh
seconds="${1:-60}"

require fuzz fuzz
build_missing fuzz fuzz_targets

failed=()
for target in build/fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name="$(basename "$target" _fuzz)"
  corpus="build/fuzz/corpus/$name"
  findings="build/fuzz/findings/$name"
  mkdir -p "$corpus" "$findings" "fuzz/corpus/$name"
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" "fuzz/corpus/$name" \
      >"$findings/log.txt" 2>&1; then
    echo "fuzz: $name FAILED; input and log in $findings/" >&2
    tail -n 30 "$findings/log.txt" >&2
    failed+=("$name")
  else
    grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$findings/log.txt" | tail -n 2 || true
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failures in ${failed[*]}" >&2
  note "failures in ${failed[*]} (inputs in build/fuzz/findings/)"
  exit 1
fi
echo "fuzz: no failures"
