#!/usr/bin/env bash
# Packs one finished generation of self-play into a single file for the data
# bank, so that its games outlive the machine that played them:
#   Scripts/train/bank_pack.sh GEN_DIR OUT_DIR [ORVEX_TRAIN]
# GEN_DIR is a loop generation (DIR/gen-NNN, its self-play complete:
# datagen.done) or any folder of finished .games shards. The shards are
# joined (game files concatenate), read back whole with `orvex-train info`,
# packed with xz and given a SHA-256 file; the line printed at the end is the
# bank README's table row. Nothing in GEN_DIR changes.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
gen=${1:?generation folder (DIR/gen-NNN or a folder of .games shards)}
out=${2:?output folder}
train=${3:-$here/build/orvex-train}
[ -x "$train" ] || { echo "build orvex-train first (make tools or cmake --build build)" >&2; exit 2; }
data=$gen
[ -d "$gen/data" ] && data=$gen/data
if [ -d "$gen/data" ] && [ ! -e "$gen/datagen.done" ]; then
  echo "$gen: self-play is not finished (no datagen.done); a running shard may end in half a game" >&2
  exit 2
fi
shopt -s nullglob
shards=("$data"/*.games)
[ ${#shards[@]} -gt 0 ] || { echo "no .games shards in $data" >&2; exit 2; }
mkdir -p "$out"
# The name says where the games came from: the loop folder, the generation
# and the seed of the first shard.
seed=$(basename "${shards[0]}" | sed -n 's/^shard-\([0-9]*\)-.*/\1/p')
gen_path=$(realpath "$gen")
gen_name=$(basename "$gen_path")
loop_name=$(basename "$(dirname "$gen_path")")
name=$loop_name-$gen_name${seed:+-s$seed}
file=$out/$name.games
tmp=$out/.$name.tmp$$.games   # info tells the format by the extension
trap 'rm -f "$tmp" "$tmp.xz"' EXIT
cat "${shards[@]}" > "$tmp"
# `info` decodes every game and checks its checksum: a damaged shard stops here.
summary=$("$train" info "$tmp" | tail -1)
case $summary in games:*) ;; *) echo "orvex-train info could not read the joined shards: $summary" >&2; exit 1 ;; esac
xz -9 -T2 -c "$tmp" > "$tmp.xz"
mv "$tmp.xz" "$file.xz"
rm -f "$tmp"
(cd "$out" && sha256sum "$name.games.xz" > "$name.games.xz.sha256")
size=$(stat -c %s "$file.xz")
made="$gen_name of $loop_name"
if [ -r "$gen/recipe.txt" ]; then
  made="$made, $(sed -n 's/^nodes //p' "$gen/recipe.txt") nodes per move, seed $(sed -n 's/^seed //p' "$gen/recipe.txt"), with the loop's gen-$(printf %03d "$(sed -n 's/^best_before //p' "$gen/recipe.txt")")"
fi
echo "$summary"
echo "| $name.games.xz ($(awk -v s="$size" 'BEGIN { printf "%.1f MB", s / 1e6 }'), SHA-256 $(cut -d' ' -f1 "$file.xz.sha256")) | $(sed -n 's/.*, \([0-9]*\) training positions.*/\1/p' <<< "$summary") training positions | $made |"
