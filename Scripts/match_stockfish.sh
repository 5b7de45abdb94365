#!/usr/bin/env bash
# orvex against stockfish: Scripts/match_stockfish.sh [GAMES] [TC] [CONCURRENCY] [extra match.js words...]
exec "$(dirname "$0")/match_peer.sh" stockfish "$@"
