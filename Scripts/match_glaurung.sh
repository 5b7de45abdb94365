#!/usr/bin/env bash
# orvex against glaurung: Scripts/match_glaurung.sh [GAMES] [TC] [CONCURRENCY] [extra match.js words...]
exec "$(dirname "$0")/match_peer.sh" glaurung "$@"
