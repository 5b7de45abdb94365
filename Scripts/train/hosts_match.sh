#!/bin/sh
# A match between two network files at fixed nodes or a time control, its
# games shared out over several machines through GNU parallel; the parts'
# summaries are joined into one (Scripts/match/merge-summaries.js), in the
# match runner's JSON format.
#
# usage: Scripts/train/hosts_match.sh HOSTS OUT_JSON ENGINE NET_A NET_B LIMIT GAMES SEED
#   HOSTS   as for hosts_datagen.sh (":" is this machine)
#   LIMIT   nodes per move, or tc=TC for a time control (tc=10+0.1)
#   results are NET_A's; machine i plays GAMES / machines games with seed SEED * 1000 + i
# Each machine needs Node.js 20 and rsync, and runs its cores but two games at
# a time (MATCH_CONCURRENCY=N sets another count). The engine, both networks
# and the match runner (with its package) are copied over.
set -e
if [ $# -lt 8 ]; then
  sed -n '2,14p' "$0"
  exit 1
fi
hosts=$1 out=$2 engine=$3 net_a=$4 net_b=$5 limit=$6 games=$7 seed=$8
# The limit goes into a command line run by a shell on every machine: only
# digits and a time control's separators pass.
case $limit in
  tc=*) value=${limit#tc=} switch=--tc ;;
  *) value=$limit switch=--nodes ;;
esac
case $value in
  ''|*[!0-9.:/+]*) echo "not a node count or time control: $limit" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")/../.." && pwd)
runner=$here/Scripts/match
command -v parallel >/dev/null || { echo "GNU parallel is needed: apt-get install parallel" >&2; exit 2; }
[ -d "$runner/node_modules/chess.js" ] || (cd "$runner" && npm ci --silent >/dev/null)
machines=$(grep -v '^[[:space:]]*#' "$hosts" | grep -c -v '^[[:space:]]*$' || true)
[ "$machines" -gt 0 ] || { echo "no machines in $hosts" >&2; exit 2; }
# Whole game pairs on every machine.
per=$(( (games / machines + 1) / 2 * 2 ))
[ "$per" -ge 2 ] || per=2

outdir=$(cd "$(dirname "$out")" && pwd)
stage=$outdir/.match-$seed
work=orvex-work/match-$seed
rm -rf "$stage"
mkdir -p "$stage/$work"
cp "$engine" "$stage/orvex"
cp "$net_a" "$stage/a.nn"
cp "$net_b" "$stage/b.nn"
tar -C "$(dirname "$runner")" -cf "$stage/match.tar" "$(basename "$runner")"
for f in orvex a.nn b.nn match.tar; do cp "$stage/$f" "$stage/$work/"; done
conc='$(n=$(nproc); [ $n -gt 2 ] && echo $((n - 2)) || echo 1)'
[ -n "$MATCH_CONCURRENCY" ] && conc=$MATCH_CONCURRENCY

cd "$stage"
seeds=$(i=1; while [ $i -le "$machines" ]; do echo $((seed * 1000 + i)); i=$((i + 1)); done)
# shellcheck disable=SC2086
printf '%s\n' $seeds | parallel --sshloginfile "$hosts" -j1 --workdir "$work" \
  --basefile orvex --basefile a.nn --basefile b.nn --basefile match.tar \
  --return 'part-{}.json' --return 'part-{}.pgn' --line-buffer --tagstring 'seed {}:' \
  "tar -xf match.tar && node match/match.js --engine cmd=./orvex name=candidate option.NN_File=a.nn \
   --engine cmd=./orvex name=best option.NN_File=b.nn --each option.Hash=16 option.Threads=1 option.Ponder=false \
   $switch $value --games $per --concurrency $conc --openings match/openings.epd --seed {} --quiet \
   --json part-{}.json --pgn part-{}.pgn > part-{}.log 2>&1"
parts=$(ls part-*.json "$work"/part-*.json 2>/dev/null || true)
[ -n "$parts" ] || { echo "no match summaries came back" >&2; exit 1; }
# shellcheck disable=SC2086
node "$runner/merge-summaries.js" "$out" $parts
