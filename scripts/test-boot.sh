#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The boot medium in QEMU: builds what is missing of the static preset
# (vulm-hw, the launcher) and of vulm-mkboot, fetches Debian's generic kernel
# into build/boot/kernel (apt-get download, unpacked, not installed), writes
# the image twice (the same bytes), and boots it one case a guest, in
# parallel (VULM_JOBS, at most 4), each with a hard time limit
# (tests/boot/run_boot_tests.py). Runs stay in build/boot/runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/common.sh
require test-boot boot-tests
build_missing static
build_missing default vulm-pc mkvrd
if ! apt-cache show linux-image-amd64 >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then apt-get update -qq; else sudo apt-get update -qq; fi
fi
jobs=${VULM_JOBS:-$(nproc)}
if [ "$jobs" -gt 4 ]; then jobs=4; fi
timeout 1200 python3 tests/boot/run_boot_tests.py --mkboot build/default/vulm-mkboot \
  --mkvrd build/default/mkvrd --vulm-pc build/default/vulm-pc --work build/boot/runs \
  --cache build/boot/kernel --jobs "$jobs" "$@"
