#!/usr/bin/env bash
# Flashes the example firmware (examples/v106.vrd, version 1.06) onto the
# TALMERO drive of a virtual PC, with vulm running in this terminal on the
# real clock. Answer the drive question with 2 and confirm with y; the
# progress bar fills in about half a minute.
#
#   scripts/demo.sh          run vulm v106 (a second run shows 1.06 as the old version)
#   scripts/demo.sh dbg      the same in the diagnostic layout
#   scripts/demo.sh --fresh  forget what earlier runs wrote: the drive holds 1.05 again
#
# The run happens in build/demo (the firmware file is copied there); the
# drive keeps its flash and version record in build/demo/state. VULM_BUILD
# takes vulm from another build folder than build/default.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

fresh=0
words=(v106)
for arg in "$@"; do
  case "$arg" in
    --fresh) fresh=1 ;;
    dbg | DBG) words+=("$arg") ;;
    -h | --help)
      sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "demo.sh: unknown argument $arg (try --help)" >&2
      exit 1
      ;;
  esac
done

# Install what is missing on a fresh machine, then build what the demo needs
# if it is missing or out of date. VULM_BUILD names another configured build
# folder to take vulm from.
scripts/setup.sh
build="${VULM_BUILD:-build/default}"
if [ "$build" = build/default ]; then
  [ -f build/default/build.ninja ] || cmake --preset default >/dev/null
  cmake --build --preset default --target vulm >/dev/null
else
  cmake --build "$build" --target vulm >/dev/null
fi
build="$(cd "$build" && pwd)"

work="$root/build/demo"
if [ "$fresh" = 1 ]; then rm -rf "$work/state"; fi
mkdir -p "$work/state"
cp examples/v106.vrd "$work/v106.vrd"

cd "$work"
status=0
VULM_MACHINE="$root/examples/demo-machine.toml" VULM_STATE="$work/state" \
  "$build/vulm" "${words[@]}" || status=$?
case "$status" in
  0) echo "demo: done (status 0); run scripts/demo.sh again to see 1.06 as the old version" ;;
  3) echo "demo: a key stopped the run (status 3); the drive keeps the firmware it had" ;;
  4) echo "demo: the chosen position holds no TALMERO drive (status 4); choose 2" ;;
  *) echo "demo: vulm ended with status $status" ;;
esac
exit "$status"
