#!/bin/bash
# Plays GAMES games of fast self-play (Source/devtools/selfplay_pgn.cpp, built
# by `make tools`) in WORKERS parallel processes (niced), concatenated into OUT:
#   Scripts/data/selfplay_pgn.sh GAMES OUT.pgn [WORKERS] [NODES]
set -e
root="$(cd "$(dirname "$0")/../.." && pwd)"
games="${1:?number of games}"
out="${2:?output PGN}"
workers="${3:-4}"
nodes="${4:-500}"
bin="$("$root/Scripts/devtool.sh" selfplay_pgn)"
per=$(( (games + workers - 1) / workers ))
pids=()
for ((w = 0; w < workers; w++)); do
  first=$(( w * per ))
  count=$(( games - first < per ? games - first : per ))
  [ "$count" -gt 0 ] || break
  nice -n 10 "$bin" "$first" "$count" "$nodes" "$out.part$w" >/dev/null &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
cat "$out".part* >"$out"
rm -f "$out".part*
echo "$(grep -c '^\[Result ' "$out") games in $out"
