#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# vulm.com's whole flash of a 1 MiB image on the virtual PC's CPU, for two
# builds side by side in one run: OLD (a folder holding another build's
# vulm-pc, vulm.com and vulm.map, say a copy kept of an earlier commit's)
# against this tree's build/default/vulm-pc and build/dos/vulm.com, the
# runs interleaved so that the load of a shared machine falls on both.
# Prints each run's wall and processor time and the medians' ratios;
# --callgrind adds one run of each under callgrind (instruction counts,
# which the load does not change; minutes for an old build).
#
#   bench/com-side-by-side.sh OLD [--runs N] [--callgrind]
#
# A copy of a commit's build to compare with:
#   git archive REV | tar -x -C /tmp/old && cd /tmp/old &&
#   cmake --preset default && cmake --build --preset default --target vulm-pc &&
#   cmake --preset dos && cmake --build --preset dos &&
#   mkdir keep && cp build/default/vulm-pc build/dos/vulm.com build/dos/vulm.map keep/
set -euo pipefail
old=""
runs=5
callgrind=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs)
      runs="$2"
      shift
      ;;
    --callgrind) callgrind=1 ;;
    -h | --help)
      sed -n '3,19p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *) old="$1" ;;
  esac
  shift
done
if [ -z "$old" ] || [ ! -x "$old/vulm-pc" ] || [ ! -f "$old/vulm.com" ]; then
  echo "com-side-by-side.sh: OLD must hold vulm-pc and vulm.com (try --help)" >&2
  exit 1
fi
old="$(cd "$old" && pwd)"
cd "$(dirname "$0")/.."
new_pc="$PWD/build/default/vulm-pc"
new_com="$PWD/build/dos/vulm.com"
for f in "$new_pc" "$new_com"; do
  [ -e "$f" ] || {
    echo "com-side-by-side.sh: $f is missing: build the default and dos presets" >&2
    exit 1
  }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bench/firmware-file.sh "$work" 1
machine="$PWD/examples/machines/big_flash.toml"

# One flash: probe to the done screen (no key left there: status 125, the
# flash committed). Prints "wall processor" in seconds.
flash() {
  rm -rf "$work/state"
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$1" --com "$2" --machine "$machine" \
    --state "$work/state" --dir "$work" --keys "2 y" --quiet -- v106 >/dev/null || true
  grep -q '"' "$work/state/drive-2.json" || {
    echo "com-side-by-side.sh: the flash with $2 did not commit" >&2
    exit 1
  }
  tail -1 "$work/time" | awk '{ printf "%s %.2f\n", $1, $2 + $3 }'
}

echo "# $(date -u +%Y-%m-%d), load $(cut -d' ' -f1-3 /proc/loadavg); 1 MiB image, $runs runs each"
printf '%-4s %-10s %-10s %-10s %-10s\n' run old_wall old_cpu new_wall new_cpu
: >"$work/old"
: >"$work/new"
for i in $(seq "$runs"); do
  o=$(flash "$old/vulm-pc" "$old/vulm.com")
  n=$(flash "$new_pc" "$new_com")
  echo "$o" >>"$work/old"
  echo "$n" >>"$work/new"
  printf '%-4s %-10s %-10s %-10s %-10s\n' "$i" $o $n
done
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ow=$(cut -d' ' -f1 "$work/old" | median)
oc=$(cut -d' ' -f2 "$work/old" | median)
nw=$(cut -d' ' -f1 "$work/new" | median)
nc=$(cut -d' ' -f2 "$work/new" | median)
awk -v ow="$ow" -v oc="$oc" -v nw="$nw" -v nc="$nc" 'BEGIN {
  printf "median wall %.2f s against %.2f s: %.2f of the old; processor %.2f s against %.2f s: %.2f\n",
    nw, ow, nw / ow, nc, oc, nc / oc }'

if [ "$callgrind" = 1 ]; then
  for side in old new; do
    if [ "$side" = old ]; then pc="$old/vulm-pc" com="$old/vulm.com"; else pc="$new_pc" com="$new_com"; fi
    rm -rf "$work/state"
    # Children too: a build may run the CPU in a process of its own.
    valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$work/cg.$side.%p" \
      "$pc" --com "$com" --machine "$machine" --state "$work/state" --dir "$work" \
      --keys "2 y" --quiet -- v106 >/dev/null 2>"$work/cg.$side.log" || true
    total=$(grep -o 'refs: *[0-9,]*' "$work/cg.$side.log" | tr -d ', ' | cut -d: -f2 |
      awk '{ s += $1 } END { print s }')
    echo "$side: $total host instructions (every process of the run)"
  done
fi
