#!/usr/bin/env bash
# The engine's built-in network against its own hand-crafted evaluation
# (`-use_hce`), same binary, same search, at a clock: what the network is
# worth in games.
#   Scripts/match/match_network_vs_hce.sh [GAMES] [TC] [CONCURRENCY] [extra match.js words...]
# Defaults: 1000 games, 10+0.1, 8 at a time. ORVEX names the binary (default
# ./orvex). The PGN and the JSON summary land in build-match/.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
games=${1:-1000}
tc=${2:-10+0.1}
conc=${3:-8}
shift $(( $# < 3 ? $# : 3 ))

# The match runner in Scripts/match, build-match/ and the engine binary.
source "$here/Scripts/match/match_setup.sh"

out=$work/network-vs-hce-$games-${tc//[^0-9a-z]/_}-$(date +%Y%m%d-%H%M%S)
node "$runner/match.js" \
  --engine cmd="$engine" name=orvex-nn \
  --engine cmd="$engine" name=orvex-hce arg=-use_hce \
  --each option.Hash=16 option.Threads=1 option.Ponder=false \
  --tc "$tc" --games "$games" --concurrency "$conc" \
  --openings "$runner/openings.epd" \
  --pgn "$out.pgn" --json "$out.json" "$@"
echo "PGN: $out.pgn"
