#!/usr/bin/env bash
# The DOS build and its tests in DOSBox: builds the dos preset (build/dos:
# vulm.com and our DOS test tools) and runs every DOSBox case headless.
# Extra arguments go to the test driver (-k NAME runs the cases matching NAME).
# Ends with "N passed, M failed"; exit status non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in dosbox python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "test-dos: $tool is missing (scripts/setup.sh installs it)" >&2
    echo "0 passed, 1 failed"
    exit 1
  fi
done
cmake --preset dos >/dev/null
cmake --build --preset dos
python3 tests/dos/dosbox_tests.py --build build/dos --dosbox "$(command -v dosbox)" "$@"
