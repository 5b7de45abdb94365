#!/usr/bin/env bash
# Drives the console dialect through a real terminal (tmux) and checks what
# a person would see: a move typed at the start, perft 5, undo and replay,
# and a level setting. Exits 0 when every check passes.
#   Scripts/check/console_tmux.sh [path/to/orvex]
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
engine=${1:-$here/orvex}
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 2; }
[ -x "$engine" ] || { echo "no engine at $engine" >&2; exit 2; }
engine=$(cd "$(dirname "$engine")" && pwd)/$(basename "$engine")  # the session runs elsewhere

session=orvex_console_$$
work=$(mktemp -d)
trap 'tmux kill-session -t "$session" 2>/dev/null; rm -rf "$work"' EXIT
tmux new-session -d -s "$session" -x 120 -y 50 -c "$work" "$engine -c"
tmux set-option -t "$session" history-limit 20000 >/dev/null

screen() { tmux capture-pane -p -t "$session" -S -20000 2>/dev/null; }
# Waits up to 20 s for a text to be on the screen at least N times.
wait_for() {
  local want=${2:-1}
  for _ in $(seq 1 200); do
    [ "$(screen | grep -cF -- "$1")" -ge "$want" ] && return 0
    tmux has-session -t "$session" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
failures=0
check() {
  if wait_for "$2" "${3:-1}"; then echo "ok   $1"; else echo "FAIL $1 (no '$2')"; failures=$((failures + 1)); fi
}
type_line() { tmux send-keys -t "$session" -l "$1" 2>/dev/null; tmux send-keys -t "$session" Enter 2>/dev/null; }

check "start-up calibration" "calibration nps="
type_line "e4"
check "typed move" "1. move e4"
type_line "perft 5"
check "perft 5 of the position after e4" "visited 9771632 nodes"
type_line "undo"
type_line "]"
check "replay after undo" "1. move e4" 2
type_line "undo"
type_line "perft 5"
check "perft 5 of the start position" "visited 4865609 nodes"
type_line "e4"
check "typed again" "1. move e4" 3
type_line "set level 40 5:00 2"
check "level" "set level to 40 moves in 300.00 seconds, inc 2.00"
type_line "e5"
check "black's move" "1. move e5"
type_line "an 6"
check "analysis statistics" "Hash fill="
[ -n "${SHOW_SCREEN:-}" ] && screen | tail -40
type_line "quit"
for _ in $(seq 1 50); do tmux has-session -t "$session" 2>/dev/null || break; sleep 0.1; done
if tmux has-session -t "$session" 2>/dev/null; then
  echo "FAIL quit"
  failures=$((failures + 1))
else
  echo "ok   quit"
fi
[ "$failures" -eq 0 ] && echo "all console checks passed"
exit "$failures"
