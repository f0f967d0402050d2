#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Every test on a fresh machine: set-up, the host build, the DOS build and the
# host tests (the equality suite runs vulm.com on the virtual PC), the
# memcheck run of a whole flash, the DOS build in DOSBox and DOSBox-X, the
# host channels against QEMU's and Bochs's IDE, and bounded fuzzing.
#   VULM_FUZZ_SECONDS  seconds per fuzz target (default 60; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
# The equality suite of the host tests runs vulm.com on the virtual PC's CPU.
cmake --preset dos >/dev/null
cmake --build --preset dos
ctest --preset default -j "$(nproc)"
scripts/memcheck.sh
if [ -x scripts/test-dos.sh ]; then
  scripts/test-dos.sh
fi
if [ -x scripts/test-dosx.sh ]; then
  scripts/test-dosx.sh
fi
scripts/test-qemu.sh
scripts/test-bochs.sh
scripts/test-boot.sh
if [ -x scripts/fuzz.sh ] && [ "${VULM_FUZZ_SECONDS:-60}" != 0 ]; then
  scripts/fuzz.sh "${VULM_FUZZ_SECONDS:-60}"
fi
