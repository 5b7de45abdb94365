#!/bin/bash
# Builds Scripts/selfplay_pgn.cpp and plays GAMES games in WORKERS parallel
# processes (niced), concatenated into OUT:
#   Scripts/selfplay_pgn.sh GAMES OUT.pgn [WORKERS] [NODES]
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
games="${1:?number of games}"
out="${2:?output PGN}"
workers="${3:-4}"
nodes="${4:-500}"
bin="$root/build-book/selfplay_pgn"
mkdir -p "$root/build-book"
sources=$(ls "$root"/Source/*/*.cpp | grep -v '/protocol/main.cpp$')
${CXX:-g++} -O3 -DNDEBUG -march="${ARCH:-native}" -std=c++20 -I"$root/Source" "$root/Scripts/selfplay_pgn.cpp" \
  $sources -lpthread -o "$bin"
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
