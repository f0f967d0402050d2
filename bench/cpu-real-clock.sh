#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# CPU used by vulm on the real clock while the demo's progress bar runs:
# vulm in tmux on examples/demo-machine.toml (a drive that takes 50 ms a
# page), the drive chosen and confirmed, then user + system time from
# /proc/PID/stat over 10 s of the bar, as a share of one core.
#   bench/cpu-real-clock.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
bin="$PWD/build/default/vulm"
[ -x "$bin" ] || scripts/build.sh >/dev/null
command -v tmux >/dev/null || { echo "cpu-real-clock: tmux is not installed" >&2; exit 1; }

work="$(mktemp -d)"
socket="$work/tmux.sock"
session=vulm-cpu
trap 'tmux -S "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

screen_has() { tmux -S "$socket" capture-pane -p -t "$session" | grep -q -- "$1"; }
wait_for() {  # text, seconds
  for _ in $(seq $(($2 * 10))); do
    screen_has "$1" && return 0
    sleep 0.1
  done
  echo "cpu-real-clock: the screen never showed \"$1\"" >&2
  tmux -S "$socket" capture-pane -p -t "$session" >&2
  exit 1
}

tmux -S "$socket" new-session -d -s "$session" -x 80 -y 25 \
  "cd '$PWD/examples' && VULM_MACHINE='$PWD/examples/demo-machine.toml' VULM_STATE='$work/state' exec '$bin' v106"
pid="$(tmux -S "$socket" list-panes -t "$session" -F '#{pane_pid}')"
wait_for "Secondary Master" 20
tmux -S "$socket" send-keys -t "$session" 2
wait_for "Are you Sure" 20
tmux -S "$socket" send-keys -t "$session" y
# The progress bar: its first cell is drawn once pages go.
wait_for "▒" 60

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz="$(getconf CLK_TCK)"
before="$(ticks)"
start="$(date +%s.%N)"
sleep "$seconds"
after="$(ticks)"
end="$(date +%s.%N)"
screen_has "▒" || { echo "cpu-real-clock: the bar was gone before the end" >&2; exit 1; }
awk -v b="$before" -v a="$after" -v hz="$hz" -v s="$start" -v e="$end" 'BEGIN {
  printf "vulm on the real clock, demo progress bar: %.1f %% of one core over %.1f s (%d ticks of 1/%d s)\n",
    100 * (a - b) / hz / (e - s), e - s, a - b, hz }'
