#!/bin/sh
# Starts self-play data generation detached from the terminal at the lowest
# priority, or resumes it: the same command continues where a stopped run
# ended. Output goes to OUT_DIR/datagen.out, progress to OUT_DIR/progress.log.
#
# usage: Scripts/train/datagen_background.sh ORVEX_TRAIN OUT_DIR SEED WORKERS [datagen switches...]
#   e.g. Scripts/train/datagen_background.sh /work/data/bin/orvex-train /work/data/gen1 1 8 --hce
# Stop it with: kill $(cat OUT_DIR/datagen-SEED.pid)
set -e
if [ $# -lt 4 ]; then
  sed -n '2,10p' "$0"
  exit 1
fi
binary=$1
out=$2
seed=$3
workers=$4
shift 4
mkdir -p "$out"
setsid nohup nice -n 19 "$binary" datagen --out "$out" --seed "$seed" --workers "$workers" "$@" \
  >>"$out/datagen.out" 2>&1 </dev/null &
sleep 1
echo "datagen started: $(cat "$out/datagen-$seed.pid" 2>/dev/null || echo '?'); progress in $out/progress.log"
