#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The host tests: builds what is missing of the default preset and of
# vulm.com (build/dos, for the equality suite, where the architecture has
# the DOS tool chain), then runs ctest --preset default (or --preset asan
# with --asan: the tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer). VULM_JOBS tests at a time (default: the
# processors). Extra arguments go to ctest. Ends with one line: how many
# tests ran and which failed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/common.sh

preset=default
packages=host
who=test-host
if [ "${1:-}" = --asan ]; then
  preset=asan
  packages=asan
  who="test-host --asan"
  shift
fi
require "$who" "$packages" || exit 1
if ! dos_unavailable >/dev/null; then
  build_missing dos || { echo "$who: the dos build failed"; exit 1; }
fi
build_missing "$preset" || { echo "$who: the $preset build failed"; exit 1; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest --preset "$preset" -j "${VULM_JOBS:-$(nproc)}" "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$log" | tail -n 1)
read -r failed total <<<"${counts:-? ?}"
names=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' "$log" | tr '\n' ' ')
if [ "$status" -eq 0 ]; then
  echo "$who: $total tests passed"
else
  echo "$who: $failed of $total tests failed: ${names:-see above}"
fi
exit "$status"
