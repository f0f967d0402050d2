#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The benchmarks' firmware file: DIR/image.bin, MIB MiB of random bytes
# seeded with MIB (the same bytes on every run), and DIR/v106.vrd packed
# from it by build/default/mkvrd (version 1.06, flash ID 0x5441, PAGE payload
# bytes a page line, 128 unless given).
#   bench/firmware-file.sh DIR MIB [PAGE]
set -euo pipefail
dir="$1"
mib="$2"
page="${3:-128}"
mkvrd="$(dirname "$0")/../build/default/mkvrd"
mkdir -p "$dir"
python3 -c "
import sys, random
random.seed($mib)
sys.stdout.buffer.write(random.randbytes($mib << 20))" >"$dir/image.bin"
"$mkvrd" pack "$dir/image.bin" -o "$dir/v106.vrd" --version 1.06 --flash-id 0x5441 \
  --page "$page" >/dev/null
