#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The TALMERO drive inside QEMU: builds QEMU with ide-talmero (qemu/build.sh:
# Debian's source through a private apt configuration, the quilt series in
# qemu/patches, kept in build/qemu-drive while nothing changed), then boots
# its guests (tests/qemu/run_guest_tests.py --model talmero, one guest a
# case, in parallel, each with a hard time limit), the qemu stage's cases of
# the plain CD on the same QEMU, and the boot medium on it
# (tests/boot/run_boot_tests.py --qemu), and the starter's floppy, CD and USB
# stick flashing it, each screen held to vulm-pc --boot's (--starter --qemu). Builds what is missing of the static preset, of
# vulm-pc, mkvrd and the starter, and of vulm.com. Runs stay in
# build/qemu/runs/talmero, build/qemu/runs/patched, build/boot/runs/talmero
# and build/boot/starter-drive. Extra arguments are
# case names of the drive's guests (the rest is then left out).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/common.sh
require test-qemu-drive qemu-drive
build_missing static
build_missing default vulm-pc mkvrd vulm_starter
build_missing dos vulm_com

qemu=$(qemu/build.sh | tail -n 1) || {
  note "QEMU with the TALMERO drive could not be built (its reason is above; logs in build/qemu-drive)"
  exit 1
}
if ! apt-cache show linux-image-cloud-amd64 >/dev/null 2>&1 ||
  ! apt-cache show linux-image-amd64 >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then apt-get update -qq; else sudo apt-get update -qq; fi
fi
jobs=${VULM_JOBS:-$(nproc)}
if [ "$jobs" -gt 8 ]; then jobs=8; fi
status=0
timeout 900 python3 tests/qemu/run_guest_tests.py --model talmero --qemu "$qemu" \
  --mkvrd build/default/mkvrd --static build/static --vulm-pc build/default/vulm-pc \
  --work build/qemu/runs --cache build/qemu/kernel --jobs "$jobs" "$@" || status=$?
# The series changes nothing else of QEMU: the plain CD's cases of the qemu
# stage pass on the patched QEMU too.
if [ $# -eq 0 ]; then
  timeout 600 python3 tests/qemu/run_guest_tests.py --qemu "$qemu" --static build/static \
    --vulm-pc build/default/vulm-pc --work build/qemu/runs/patched --cache build/qemu/kernel \
    --jobs "$jobs" || status=$?
fi
# The boot medium's guests take about four times a guest's memory and time:
# at most 4 at once.
if [ $# -eq 0 ]; then
  if [ "$jobs" -gt 4 ]; then jobs=4; fi
  timeout 900 python3 tests/boot/run_boot_tests.py --qemu "$qemu" \
    --mkboot build/default/vulm-mkboot --mkvrd build/default/mkvrd \
    --vulm-pc build/default/vulm-pc --work build/boot/runs/talmero --cache build/boot/kernel \
    --jobs "$jobs" || status=$?
  timeout 600 python3 tests/boot/run_boot_tests.py --qemu "$qemu" \
    --starter build/default/tools/mkboot/starter --com build/dos/vulm.com \
    --mkboot build/default/vulm-mkboot --mkvrd build/default/mkvrd \
    --vulm-pc build/default/vulm-pc --work build/boot/starter-drive --jobs "$jobs" ||
    status=$?
fi
exit "$status"
