#!/bin/bash
# Times book building on one PGN file: `orvex -mkbook` beside
# `polyglot make-book` (its defaults, and with -max-ply 36, the depth our
# books keep), RUNS times each in turn; prints every run and the medians.
#   Scripts/compare/mkbook_vs_polyglot.sh GAMES.pgn [RUNS]
# Environment: ORVEX (default build/orvex), POLYGLOT (default /usr/games/polyglot).
set -e
root="$(cd "$(dirname "$0")/../.." && pwd)"
pgn="${1:?a PGN file}"
runs="${2:-5}"
orvex="${ORVEX:-$root/build/orvex}"
polyglot="${POLYGLOT:-/usr/games/polyglot}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

seconds() {  # command... -> wall seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

: >"$tmp/orvex" ; : >"$tmp/pg" ; : >"$tmp/pg36"
for ((i = 1; i <= runs; i++)); do
  a=$(seconds "$orvex" -hash 1 -mkbook "$pgn" "$tmp/orvex.bin")
  b=$(seconds "$polyglot" make-book -pgn "$pgn" -bin "$tmp/pg.bin")
  c=$(seconds "$polyglot" make-book -pgn "$pgn" -bin "$tmp/pg36.bin" -max-ply 36)
  printf 'run %d: orvex %.2f s   polyglot %.2f s   polyglot -max-ply 36 %.2f s\n' "$i" "$a" "$b" "$c"
  echo "$a" >>"$tmp/orvex"; echo "$b" >>"$tmp/pg"; echo "$c" >>"$tmp/pg36"
done
mo=$(median <"$tmp/orvex"); mp=$(median <"$tmp/pg"); m36=$(median <"$tmp/pg36")
printf 'median: orvex %.2f s, polyglot %.2f s (ratio %.2f), polyglot -max-ply 36 %.2f s (ratio %.2f)\n' \
  "$mo" "$mp" "$(echo "$mo / $mp" | bc -l)" "$m36" "$(echo "$mo / $m36" | bc -l)"
games=$(grep -c '^\[Result ' "$pgn" || true)
echo "games: $games; our book: $(( $(stat -c %s "$tmp/orvex.bin") / 16 )) entries"
