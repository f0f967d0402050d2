#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The starter media (vulm-mkboot --medium floppy, cd, usb) in QEMU (SeaBIOS)
# and Bochs (its own BIOS): builds what is missing of vulm.com (the dos
# preset) and of the default preset (vulm-pc, mkvrd, vulm-mkboot, the
# starter), writes the images (each twice: the same bytes) and boots one
# case a guest, in parallel (VULM_JOBS, at most 4), each with a hard time
# limit (tests/boot/run_boot_tests.py --starter). Runs stay in
# build/boot/starter. Extra arguments name cases.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/common.sh
require test-starter starter
build_missing dos vulm_com
build_missing default vulm-pc mkvrd vulm_starter
jobs=${VULM_JOBS:-$(nproc)}
if [ "$jobs" -gt 4 ]; then jobs=4; fi
timeout 900 python3 tests/boot/run_boot_tests.py --starter build/default/tools/mkboot/starter \
  --com build/dos/vulm.com --mkboot build/default/vulm-mkboot --mkvrd build/default/mkvrd \
  --vulm-pc build/default/vulm-pc --work build/boot/starter --jobs "$jobs" "$@"
