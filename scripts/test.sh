#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Every test, on a fresh machine too: each stage below installs the Debian
# packages it needs when they are missing (scripts/setup.sh), builds what it
# needs and runs. Every stage runs even when an earlier one failed; the
# summary at the end says of each whether it passed, failed or was skipped,
# and why. The command fails when any stage failed.
#   scripts/test.sh            every stage
#   scripts/test.sh NAME...    only these stages, in the order given below
#   scripts/test.sh --list     the stages, what each needs and runs
#   VULM_FUZZ_SECONDS  seconds per fuzz target (default 60; 0 skips fuzzing)
#   VULM_JOBS          tests and build jobs at a time (default: the processors)
# Logs: build/test-logs/NAME.log. Outside Debian's archive, the DOSBox-X stage
# fetches the npm package emulators from the npm registry.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stages.sh

fuzz_seconds=${VULM_FUZZ_SECONDS:-60}
if [ -n "${VULM_JOBS:-}" ]; then
  export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$VULM_JOBS}
fi

# One line a stage: name, the setup sets it needs, its command.
stage build    build      scripts/build.sh
stage host     host       scripts/test-host.sh
stage memcheck memcheck   scripts/memcheck.sh
stage dosbox   dos        scripts/test-dos.sh
stage dosbox-x dosx       scripts/test-dosx.sh
stage qemu     qemu       scripts/test-qemu.sh
stage bochs    bochs      scripts/test-bochs.sh
stage boot     boot-tests scripts/test-boot.sh
stage starter  starter    scripts/test-starter.sh
stage qemu-drive qemu-drive scripts/test-qemu-drive.sh
stage package  package    scripts/test-package.sh
if [ "$fuzz_seconds" = 0 ]; then
  stage fuzz     -          stage_skip "VULM_FUZZ_SECONDS=0"
else
  stage fuzz     fuzz       scripts/fuzz.sh "$fuzz_seconds"
fi
stage asan     asan       scripts/test-host.sh --asan

case "${1:-}" in
  --list)
    stage_list
    exit 0
    ;;
  -h | --help)
    sed -n '3,14p' "$0" | sed 's/^# \{0,1\}//'
    echo "stages:"
    stage_list
    exit 0
    ;;
esac
run_stages "$@"
