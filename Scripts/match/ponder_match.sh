#!/bin/sh
# ponder_match.sh -- Orvex vs glaurung with pondering on for both engines.
# Usage: Scripts/ponder_match.sh [GAMES] [CONCURRENCY] [extra ponder_match.js options...]
#   ORVEX=path (default /tmp/orvex_ponder), OPPONENT=path (default /usr/games/glaurung),
#   OUT=folder for pgn/log/json/error logs (default /tmp/ponder_match), TC (default 10+0.1).
set -e
here=$(cd "$(dirname "$0")" && pwd)
games=${1:-4}
conc=${2:-2}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
out=${OUT:-/tmp/ponder_match}
mkdir -p "$out"
exec node "$here/ponder_match.js" \
  --engine1 "${ORVEX:-/tmp/orvex_ponder}" --name1 Orvex \
  --engine2 "${OPPONENT:-/usr/games/glaurung}" --name2 glaurung \
  --games "$games" --concurrency "$conc" --tc "${TC:-10+0.1}" \
  --pgn "$out/games.pgn" --log "$out/uci.log" --json "$out/summary.json" \
  --errlog-dir "$out/errors" "$@"
