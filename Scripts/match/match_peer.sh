#!/usr/bin/env bash
# Plays orvex against a Debian peer engine with the match runner.
#   Scripts/match/match_peer.sh PEER [GAMES] [TC] [CONCURRENCY] [extra match.js words...]
# PEER is glaurung, toga2, stockfish or gnuchess. The peers are forced to the
# fair settings (one thread, no own book, no pondering where they have it).
# The PGN and the JSON summary land in build-match/. Environment: ORVEX (engine
# binary, default ./orvex), ORVEX_PONDER (its Ponder option, default false),
# ORVEX_THREADS (its Threads option).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
peer=${1:?peer engine: glaurung, toga2, stockfish or gnuchess}
games=${2:-20}
tc=${3:-10+0.1}
conc=${4:-8}
shift $(( $# < 4 ? $# : 4 ))

# The match runner in Scripts/match, build-match/ and the engine binary.
source "$here/Scripts/match/match_setup.sh"

words=$(peer_words "$peer") || { echo "unknown peer $peer" >&2; exit 2; }
read -ra peer_words <<< "$words"
stamp=$(date +%Y%m%d-%H%M%S)
out=$work/$peer-$games-${tc//[^0-9a-z]/_}-$stamp
node "$runner/match.js" \
  --engine cmd="$engine" name=orvex option.Ponder="${ORVEX_PONDER:-false}" ${ORVEX_THREADS:+option.Threads=$ORVEX_THREADS} \
  --engine "${peer_words[@]}" \
  --each option.Hash=16 \
  --tc "$tc" --games "$games" --concurrency "$conc" \
  --openings "$runner/openings.epd" \
  --pgn "$out.pgn" --json "$out.json" "$@"
echo "PGN: $out.pgn"
