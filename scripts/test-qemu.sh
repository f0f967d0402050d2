#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The host channels against QEMU's IDE, and the conformance check of the
# virtual PC's IDE answers: builds what is missing of the static preset
# (build/static: vulm-pc, vulm-hw, the port script, the guests' /init) and of
# vulm-pc, fetches Debian's cloud kernel into build/qemu/kernel (apt-get
# download, unpacked, not installed) and boots one guest a case, in parallel
# (VULM_JOBS, at most 8), each with a hard time limit. Runs and logs (QEMU's
# ide_* trace included) stay in build/qemu/runs. Extra arguments go to
# tests/qemu/run_guest_tests.py: case names, or --model bochs
# (scripts/test-bochs.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/common.sh

model=qemu
[ "${1:-}" != --model ] || model=${2:-qemu}
require "test-$model" "$model"
build_missing static
build_missing default vulm-pc

# apt-cache knows the kernel's package only once the lists are there.
if ! apt-cache show linux-image-cloud-amd64 >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then apt-get update -qq; else sudo apt-get update -qq; fi
fi

jobs=${VULM_JOBS:-$(nproc)}
if [ "$jobs" -gt 8 ]; then jobs=8; fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
timeout 1800 python3 tests/qemu/run_guest_tests.py --static build/static \
  --vulm-pc build/default/vulm-pc --work build/qemu/runs --cache build/qemu/kernel \
  --jobs "$jobs" "$@" 2>&1 | tee "$log" || status=$?

# What a failure needs from outside, said for the test command's summary.
if [ "$status" -ne 0 ]; then
  if [ ! -f build/qemu/kernel/unpacked ]; then
    note "Debian's cloud kernel could not be fetched: reach Debian's archive (apt-get download linux-image-cloud-amd64)"
  elif grep -q "did not end within" "$log"; then
    if [ "$model" = bochs ]; then
      note "a guest ran past its time limit: Bochs emulates every instruction (no KVM), about 45 s a boot on a free core; give it free cores or fewer at a time (VULM_JOBS)"
    else
      note "a guest ran past its time limit: QEMU runs without KVM here (TCG), about 5 s a boot on a free core; give it free cores or fewer at a time (VULM_JOBS)"
    fi
  fi
fi
exit "$status"
