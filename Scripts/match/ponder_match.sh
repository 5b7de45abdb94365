#!/bin/sh
# ponder_match.sh -- Orvex vs glaurung with pondering on for both engines.
# Usage: Scripts/match/ponder_match.sh [GAMES] [CONCURRENCY] [extra ponder_match.cjs options...]
#   ORVEX=path (default ./orvex), OPPONENT=path (default /usr/games/glaurung),
#   OUT=folder for pgn/log/json/error logs (default /tmp/ponder_match), TC (default 10+0.1).
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
games=${1:-4}
conc=${2:-2}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
out=${OUT:-/tmp/ponder_match}
mkdir -p "$out"
# The match runner's chess.js (installed on first use) and the engine binary.
. "$here/Scripts/match/match_setup.sh"
exec node "$here/Scripts/match/ponder_match.cjs" --chessjs "$runner/node_modules/chess.js" \
  --engine1 "$engine" --name1 Orvex \
  --engine2 "${OPPONENT:-/usr/games/glaurung}" --name2 glaurung \
  --games "$games" --concurrency "$conc" --tc "${TC:-10+0.1}" \
  --pgn "$out/games.pgn" --log "$out/uci.log" --json "$out/summary.json" \
  --errlog-dir "$out/errors" "$@"
