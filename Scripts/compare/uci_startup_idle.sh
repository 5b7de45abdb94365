#!/usr/bin/env bash
# Start-up time (process start to the readyok of a first isready) for orvex
# and a peer in the same run, then the idle CPU use of orvex over a quiet
# period.
#   Scripts/compare/uci_startup_idle.sh [ROUNDS] [IDLE_SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
engine=${ORVEX:-$here/orvex}
peer=${PEER:-/usr/games/stockfish}
rounds=${1:-5}
idle=${2:-10}

# Milliseconds from start to readyok for one engine.
startup_ms() {
  local cmd=$1 start end line
  start=$(date +%s%N)
  coproc ENG { exec "$cmd"; }
  echo isready >&"${ENG[1]}"
  while read -r line <&"${ENG[0]}"; do
    [ "$line" = readyok ] && break
  done
  end=$(date +%s%N)
  echo quit >&"${ENG[1]}"
  wait "$ENG_PID" 2>/dev/null || true
  echo $(( (end - start) / 1000000 ))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for name in orvex peer; do
  cmd=$engine
  [ $name = peer ] && cmd=$peer
  times=()
  for _ in $(seq 1 "$rounds"); do times+=("$(startup_ms "$cmd")"); done
  printf '%-6s %s: start-up to readyok, median %s ms of %s (%s)\n' "$name" "$cmd" \
    "$(printf '%s\n' "${times[@]}" | median)" "$rounds" "${times[*]}"
done

# Idle CPU: ticks of user plus system time over the quiet period.
coproc ENG { exec "$engine"; }
echo isready >&"${ENG[1]}"
while read -r line <&"${ENG[0]}"; do [ "$line" = readyok ] && break; done
ticks() { awk '{print $14 + $15}' "/proc/$ENG_PID/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
sleep "$idle"
t1=$(ticks)
echo quit >&"${ENG[1]}"
wait "$ENG_PID" 2>/dev/null || true
awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$idle" \
  'BEGIN {printf "orvex idle for %d s: %.2f s of CPU, %.2f%% of one core\n", s, d / hz, 100 * d / hz / s}'
