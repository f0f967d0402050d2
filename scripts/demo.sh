#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Flashes the example firmware (examples/v106.vrd, version 1.06) onto the
# TALMERO drive of a virtual PC, with vulm running in this terminal on the
# real clock. Answer the drive question with 2, confirm with y; the progress
# bar fills in about half a minute, and the done screen waits for any key.
#
#   scripts/demo.sh          run vulm v106 (a second run shows 1.06 as the old version)
#   scripts/demo.sh dbg      the same in the diagnostic layout
#   scripts/demo.sh --fresh  forget what earlier runs wrote: the drive holds 1.05 again
#
# The run happens in build/demo (the firmware file is copied there); the
# drive keeps its flash and version record in build/demo/state. VULM_BUILD
# takes vulm from another build folder than build/release, VULM_DEMO_DIR
# runs in another folder than build/demo, VULM_DEMO_MACHINE runs on another
# machine file than examples/demo-machine.toml (the tests give one whose
# drive programs its pages at once, so the flash takes seconds, not half a
# minute).
set -euo pipefail
machine="${VULM_DEMO_MACHINE:-}"
if [ -n "$machine" ] && [ "${machine#/}" = "$machine" ]; then machine="$PWD/$machine"; fi
cd "$(dirname "$0")/.."
source scripts/lib/common.sh
root="$(pwd)"
machine="${machine:-$root/examples/demo-machine.toml}"
if [ ! -f "$machine" ]; then
  echo "demo.sh: no machine file $machine (VULM_DEMO_MACHINE)" >&2
  exit 1
fi

fresh=0
words=(v106)
for arg in "$@"; do
  case "$arg" in
    --fresh) fresh=1 ;;
    dbg | DBG) words+=("$arg") ;;
    -h | --help)
      sed -n '3,18p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "demo.sh: unknown argument $arg (try --help)" >&2
      exit 1
      ;;
  esac
done

# Install what is missing on a fresh machine (only what building and running
# vulm needs), then build the release preset (vulm, vulm-pc, vulm-cpu,
# vulm-hw and mkvrd, without tests or benchmarks; the README's examples use
# it too) if it is missing or out of date. VULM_BUILD names another
# configured build folder to take vulm from.
scripts/setup.sh demo
build="${VULM_BUILD:-build/release}"
if [ "$build" = build/release ]; then
  if [ ! -f build/release/build.ninja ]; then
    echo "demo: building vulm, vulm-pc, vulm-cpu, vulm-hw and mkvrd in build/release (no tests; the first time takes a minute or two)"
  elif [ ! -x build/release/vulm ] ||
    [ -n "$(find src host vpc tools cmake CMakeLists.txt -newer build/release/vulm -print -quit)" ]; then
    echo "demo: building vulm, vulm-pc, vulm-cpu, vulm-hw and mkvrd in build/release"
  fi
  build_missing release >/dev/null
else
  cmake --build "$build" --target vulm >/dev/null
fi
build="$(cd "$build" && pwd)"

work="${VULM_DEMO_DIR:-$root/build/demo}"
if [ "$fresh" = 1 ]; then rm -rf "$work/state"; fi
mkdir -p "$work/state"
cp examples/v106.vrd "$work/v106.vrd"

# The drive's version from its record (digits 29-31, counted from 0), and when its flash was
# last written: what the run did, whatever its status.
drive_version() {
  local record
  record=$(sed -n 's/.*"record": *"\([0-9A-Fa-f]*\)".*/\1/p' "$work/state/drive-2.json" 2>/dev/null)
  if [ ${#record} -ge 32 ]; then
    echo "${record:29:1}.${record:30:2}"
  else
    echo 1.05 # the demo machine's drive before any run
  fi
}
flash_written() { stat -c %y "$work/state/drive-2.flash" 2>/dev/null || echo never; }
before=$(flash_written)

cd "$work"
echo "demo: answer the drive question with 2 and confirm with y; the done screen waits for a key"
status=0
VULM_MACHINE="$machine" VULM_STATE="$work/state" \
  "$build/vulm" "${words[@]}" || status=$?
version=$(drive_version)
flashed=0
[ "$(flash_written)" = "$before" ] || flashed=1
case "$status:$flashed" in
  0:1) echo "demo: flashed $version; run scripts/demo.sh again to see $version as the old version" ;;
  0:0) echo "demo: declined: nothing was sent; the drive still holds $version" ;;
  125:1) echo "demo: flashed $version; then the input ran out at the done screen (status 125)" ;;
  125:0) echo "demo: the input ran out while vulm waited for a key (status 125); the drive still holds $version" ;;
  3:*) echo "demo: stopped by a key: the drive still holds $version" ;;
  4:*) echo "demo: the chosen position holds no TALMERO drive (status 4); choose 2" ;;
  5:*) echo "demo: the drive reported an error (status 5, shown above); the drive still holds $version" ;;
  130:*) echo "demo: interrupted (Ctrl-C); the drive still holds $version" ;;
  *) echo "demo: vulm ended with status $status; the drive holds $version" ;;
esac
exit "$status"
