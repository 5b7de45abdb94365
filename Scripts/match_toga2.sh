#!/usr/bin/env bash
# orvex against toga2: Scripts/match_toga2.sh [GAMES] [TC] [CONCURRENCY] [extra match.js words...]
exec "$(dirname "$0")/match_peer.sh" toga2 "$@"
