#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# One whole run under valgrind's memcheck: the example firmware
# (examples/v106.vrd) onto the default machine, from the drive question to
# the done screen. Builds the default preset first when vulm-pc is missing or
# out of date (VULM_BUILD_DIR names another build folder to use instead).
# Fails on any memory error or leak, on an exit status other than 0, and on a
# run that did not commit the firmware to the drive.
# Ends with "1 passed, 0 failed" or "0 passed, 1 failed".
set -uo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/common.sh

fail() {
  echo "memcheck: $1" >&2
  note "$1"
  echo "0 passed, 1 failed"
  exit 1
}

if ! require memcheck memcheck; then
  echo "0 passed, 1 failed"
  exit 1
fi

build=${VULM_BUILD_DIR:-}
if [ -z "$build" ]; then
  build=build/default
  build_missing default vulm-pc || fail "the build of vulm-pc failed"
else
  cmake --build "$build" --target vulm-pc || fail "the build of vulm-pc in $build failed"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The done screen waits for a key after programming: it arrives far in the
# virtual future, which the harness reaches at once.
valgrind --error-exitcode=1 --leak-check=full \
  --log-file="$work/valgrind.log" \
  "$build/vulm-pc" --dir examples --state "$work/state" --report "$work/report.json" \
  --keys "2 y x@100000000" --timeout 200000000 -- v106
status=$?

problems=()
[ "$status" -eq 0 ] || problems+=("exit status $status (valgrind reports errors as 1)")
grep -q 'ERROR SUMMARY: 0 errors' "$work/valgrind.log" || problems+=("memory errors")
grep -q '"committed": true' "$work/report.json" 2>/dev/null ||
  problems+=("the drive did not commit the firmware")

if [ ${#problems[@]} -ne 0 ]; then
  sed 's/^/  /' "$work/valgrind.log" >&2
  for p in "${problems[@]}"; do echo "memcheck: $p" >&2; done
  note "$(printf '%s; ' "${problems[@]}" | sed 's/; $//')"
  echo "FAIL v106 onto the default machine"
  echo "0 passed, 1 failed"
  exit 1
fi
grep -E 'ERROR SUMMARY|in use at exit' "$work/valgrind.log" | sed 's/^==[0-9]*== /  /'
echo "ok   v106 onto the default machine"
echo "1 passed, 0 failed"
