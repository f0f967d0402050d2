#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The DOS build and its tests: builds the dos preset (build/dos: vulm.com and
# our DOS test tools), checks that the link refuses a program past 64 KiB, and
# runs every DOSBox case headless. Extra arguments go to the DOSBox driver
# (-k NAME runs the cases whose name holds NAME).
# Ends with "N passed, M failed"; exit status non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/common.sh

fail_early() {
  echo "test-dos: $1" >&2
  note "$1"
  echo "0 passed, 1 failed"
  exit 1
}

# The DOS tool chain (g++ -m16 with multilib) and DOSBox exist for amd64 and
# i386 only; elsewhere the checks are skipped, and say so.
if reason=$(dos_unavailable); then
  echo "test-dos: skipped: $reason"
  echo "0 passed, 0 failed"
  exit 0
fi

if ! require test-dos dos; then
  echo "0 passed, 1 failed"
  exit 1
fi
build_missing dos || fail_early "the dos build failed"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

passed=0
failed=0
if ctest --test-dir build/dos -R '^dos_link_refuses_more_than_64k$' --output-on-failure \
     >"$logs/link.log" 2>&1; then
  echo "ok   link_refuses_more_than_64k"
  passed=1
else
  echo "FAIL link_refuses_more_than_64k"
  sed 's/^/     /' "$logs/link.log"
  failed=1
fi

python3 tests/dos/dosbox_tests.py --build build/dos --dosbox "$(command -v dosbox)" "$@" |
  tee "$logs/dosbox.log" | grep -v ' passed, .* failed$'
status=${PIPESTATUS[0]}
summary=$(tail -n 1 "$logs/dosbox.log")
if [[ $summary =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  passed=$((passed + BASH_REMATCH[1]))
  failed=$((failed + BASH_REMATCH[2]))
else
  failed=$((failed + 1))
fi
echo "$passed passed, $failed failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
