#!/bin/sh
# Tunes the hand-crafted evaluation's seven open piece-square tables on our
# own games, starting from the hand-set tables (Scripts/train/hce_handset_params.txt),
# and writes the tuned parameter text, the tables as source lines for
# Source/eval/params.cpp, and the log with the error per pass.
#
# usage: Scripts/train/tune_hce.sh ORVEX_TRAIN OUT_DIR SHARD_DIR OLD_RECORDS SCORED_PGN [tune switches...]
#   e.g. Scripts/train/tune_hce.sh build/orvex-train /work/data/tune /work/data/gen1 \
#          /work/data/pgn/selfplay_orvex_5000n.bin /work/shared/data/selfplay_4k.pgn --threads 4
# SHARD_DIR is copied once to OUT_DIR/gen1-snap (whole records or games only,
# since a shard that is still being written may end in part of one); delete that
# folder to take a new snapshot. SCORED_PGN is converted once to
# OUT_DIR/selfplay_4k.bin.
set -e
if [ $# -lt 5 ]; then
  sed -n '2,14p' "$0"
  exit 1
fi
train=$1
out=$2
shards=$3
old=$4
pgn=$5
shift 5
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$out"
if [ ! -d "$out/gen1-snap" ]; then
  mkdir -p "$out/gen1-snap"
  for f in "$shards"/*.bin; do
    [ -e "$f" ] || continue
    size=$(stat -c %s "$f")
    head -c $((size / 40 * 40)) "$f" >"$out/gen1-snap/$(basename "$f")"
  done
  # Game shards: their training positions, whole games only.
  for f in "$shards"/*.games; do
    [ -e "$f" ] || continue
    "$train" convert --selfplay --in "$f" --out "$out/gen1-snap/$(basename "$f" .games).bin"
  done
fi
if [ ! -f "$out/selfplay_4k.bin" ]; then
  "$train" pgn2bin --pgn "$pgn" --out "$out/selfplay_4k.bin"
fi
nice -n 10 "$train" tune --params "$root/Scripts/train/hce_handset_params.txt" \
  --data "$out/gen1-snap" --data "$old" --data "$out/selfplay_4k.bin" \
  --out "$out/tuned-pst.txt" --cpp "$out/tuned-pst.cpp" \
  --passes 30 --check-every 5 --seed 1 "$@" | tee "$out/tuned-pst.log"
