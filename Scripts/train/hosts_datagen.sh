#!/bin/sh
# Self-play on several machines at once through GNU parallel: one
# `orvex-train datagen` per machine, each with a seed of its own, its shards
# brought back into OUT_DIR when it is done (the trainer reads them with the
# rest; shards of distinct seeds never share a name).
#
# usage: Scripts/train/hosts_datagen.sh HOSTS OUT_DIR SEED POSITIONS NODES NET [ORVEX_TRAIN]
#   HOSTS        a file of GNU parallel sshlogins, one machine per line: "user@host",
#                "ssh -p 2222 user@host", or ":" for this machine; "#" starts a comment
#   SEED         machine i (1, 2, ...) plays with seed SEED * 1000 + i
#   POSITIONS    training positions in all, shared out evenly
#   NET          a network file, "embedded" or "hce"
#   ORVEX_TRAIN  default: build/orvex-train of this checkout
# Each machine needs rsync (GNU parallel copies with it) and a system that
# runs this machine's binary (build with ARCH=x86-64-v2 or lower when the
# machines differ); the binary and the network are copied over, the work is
# done in ~/orvex-work/datagen-SEED on each machine, and each machine runs its
# cores but two as workers (DATAGEN_WORKERS=N sets another count). Run the
# same command again after a stop: a machine that gets the same seed again
# resumes it.
set -e
if [ $# -lt 6 ]; then
  sed -n '2,20p' "$0"
  exit 1
fi
hosts=$1 out=$2 seed=$3 positions=$4 nodes=$5 net=$6
here=$(cd "$(dirname "$0")/../.." && pwd)
train=${7:-$here/build/orvex-train}
[ -x "$train" ] || { echo "no $train: build it first (make test, or cmake --build build --target orvex-train)" >&2; exit 2; }
command -v parallel >/dev/null || { echo "GNU parallel is needed: apt-get install parallel" >&2; exit 2; }
machines=$(grep -v '^[[:space:]]*#' "$hosts" | grep -c -v '^[[:space:]]*$' || true)
[ "$machines" -gt 0 ] || { echo "no machines in $hosts" >&2; exit 2; }
per=$(( (positions + machines - 1) / machines ))

# A staging folder with the two files every machine gets, under names that
# are the same everywhere.
stage=$out/.hosts-$seed
mkdir -p "$stage" "$out"
cp "$train" "$stage/orvex-train"
case "$net" in
  embedded) net_switch="--net embedded" ;;
  hce) net_switch="--hce" ;;
  *) cp "$net" "$stage/datagen.nn"; net_switch="--net datagen.nn" ;;
esac
basefiles="--basefile orvex-train"
[ -f "$stage/datagen.nn" ] && basefiles="$basefiles --basefile datagen.nn"

# Jobs on this machine (":") run in the same folder as on the others, and
# their output stays there.
work=orvex-work/datagen-$seed
mkdir -p "$stage/$work"
cp "$stage/orvex-train" "$stage/$work/"
[ -f "$stage/datagen.nn" ] && cp "$stage/datagen.nn" "$stage/$work/"
workers=""
[ -n "$DATAGEN_WORKERS" ] && workers="--workers $DATAGEN_WORKERS"

cd "$stage"
seeds=$(i=1; while [ $i -le "$machines" ]; do echo $((seed * 1000 + i)); i=$((i + 1)); done)
# shellcheck disable=SC2086
printf '%s\n' $seeds | parallel --sshloginfile "$hosts" -j1 --workdir "$work" $basefiles \
  --return 'out-{}' --line-buffer --tagstring 'seed {}:' \
  "./orvex-train datagen --out out-{} --seed {} --positions $per --nodes $nodes $net_switch $workers --progress 120"

# The shards and their states into OUT_DIR.
for d in out-* "$work"/out-*; do
  [ -d "$d" ] || continue
  for f in "$d"/shard-*.games "$d"/shard-*.games.state; do
    [ -e "$f" ] && cp "$f" "$out/"
  done
done
echo "shards of $machines machines in $out"
