#!/usr/bin/env bash
# The proof a new built-in network is judged by, all matches at 10+0.1 at
# once (13 games at a time: leave the machine otherwise idle, about an hour):
#   the same binary's -use_hce   1000 games, two parts of 500 at 4 at a time
#   stockfish                     200 games, 2 at a time
#   stockfish at a quarter of our time (2.5+0.025)   100 games
#   toga2, glaurung               100 games each
#   Scripts/match/network_proof.sh [OUT_DIR] [GAMES_SCALE]
# GAMES_SCALE (default 1) multiplies every game count, 0.1 for a quick try.
# ORVEX names the binary (default ./orvex); the seeds are fixed so that two
# binaries meet the same openings. Each match's PGN, log and JSON summary
# land in OUT_DIR (default build-match/proof-STAMP), and the table of the
# results is printed at the end (and kept as OUT_DIR/proof.txt).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)

# The match runner in Scripts/match, build-match/ and the engine binary.
source "$here/Scripts/match/match_setup.sh"

out=${1:-$work/proof-$(date +%Y%m%d-%H%M%S)}
scale=${2:-1}
mkdir -p "$out"
out=$(realpath "$out")
for peer in stockfish toga2 glaurung; do
  [ -x "/usr/games/$peer" ] || { echo "needs /usr/games/$peer (apt-get install $peer)" >&2; exit 2; }
done
count() { awk -v n="$1" -v s="$scale" 'BEGIN { g = int(n * s / 2 + 0.5) * 2; print (g < 2 ? 2 : g) }'; }

ours=(--engine cmd="$engine" name=orvex option.Ponder=false option.Threads=1)
# NAME GAMES CONCURRENCY SEED then the opponent's --engine words and any match.js words.
play() {
  local name=$1 games=$2 conc=$3 seed=$4
  shift 4
  node "$runner/match.js" "${ours[@]}" "$@" --each option.Hash=16 --tc 10+0.1 \
    --games "$(count "$games")" --concurrency "$conc" --openings "$runner/openings.epd" --seed "$seed" \
    --pgn "$out/$name.pgn" --json "$out/$name.json" --quiet > "$out/$name.log" 2>&1
}

echo "proof of $engine: matches in $out"
pids=()
play hce-a 500 4 9211 --engine cmd="$engine" name=orvex-hce arg=-use_hce option.Ponder=false option.Threads=1 & pids+=($!)
play hce-b 500 4 9212 --engine cmd="$engine" name=orvex-hce arg=-use_hce option.Ponder=false option.Threads=1 & pids+=($!)
# The peers' words contain no spaces, so they are split unquoted.
play stockfish 200 2 9311 --engine $(peer_words stockfish) & pids+=($!)
play stockfish-quarter 100 1 9611 --engine $(peer_words stockfish stockfish-quarter) tc=2.5+0.025 & pids+=($!)
play toga2 100 1 9411 --engine $(peer_words toga2) & pids+=($!)
play glaurung 100 1 9511 --engine $(peer_words glaurung) & pids+=($!)
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
[ "$failed" = 0 ] || echo "a match failed: see the .log files in $out" >&2
[ -r "$out/hce-a.json" ] && [ -r "$out/hce-b.json" ] &&
  node "$runner/merge-summaries.js" "$out/hce.json" "$out/hce-a.json" "$out/hce-b.json"

node - "$out" > "$out/proof.txt" <<'EOF'
const fs = require('fs');
const dir = process.argv[2];
const num = (v) => (v === 'inf' ? Infinity : v === '-inf' ? -Infinity : v ?? NaN);
const fmt = (v) => (Number.isNaN(v) ? 'n/a' : Number.isFinite(v) ? (v >= 0 ? '+' : '') + v.toFixed(1) : v > 0 ? '+inf' : '-inf');
const speed = (e) => `${Math.round((e.nps ?? 0) / 1000)} knps, depth ${(e.avgDepth ?? 0).toFixed(1)}`;
console.log('| opponent | games | W/D/L | Elo (pentanomial 95 %) | interval | orvex | opponent |');
console.log('|---|---|---|---|---|---|---|');
for (const [name, label] of [['hce', '-use_hce'], ['stockfish', 'stockfish'],
  ['stockfish-quarter', 'stockfish at 2.5+0.025'], ['toga2', 'toga2'], ['glaurung', 'glaurung']]) {
  const file = `${dir}/${name}.json`;
  if (!fs.existsSync(file)) { console.log(`| ${label} | no summary | | | | | |`); continue; }
  const s = JSON.parse(fs.readFileSync(file, 'utf8'));
  const p = s.pentanomial;
  // The merged hce summary keeps the first part's engines and their speeds.
  const [a, b] = s.engines;
  console.log(`| ${label} | ${s.games} | ${s.wins}/${s.draws}/${s.losses} | ${fmt(num(p.elo))} +- ${fmt(num(p.error)).replace('+', '')} | ${fmt(num(p.low))} to ${fmt(num(p.high))} | ${speed(a)} | ${speed(b)} |`);
}
EOF
cat "$out/proof.txt"
exit "$failed"
