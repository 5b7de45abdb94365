#!/bin/sh
# Stands in for the match runner in the training-loop tests: takes the
# runner's switches, waits FAKE_MATCH_SECONDS (default 0), and writes a
# summary in which the first engine wins 60-20-20, or loses 20-20-60 when
# the first engine's network file name contains FAKE_MATCH_LOSER or the
# match's --seed is FAKE_MATCH_LOSE_SEED; with --seed FAKE_MATCH_CLOSE_SEED
# it is a close match, 36-30-34, ahead but not clear of zero. Its switches
# go to its log.
echo "fake match: $*"
json=""
first_net=""
seed=""
while [ $# -gt 0 ]; do
  case "$1" in
    --json) json=$2; shift ;;
    --seed) seed=$2; shift ;;
    option.NN_File=*) [ -z "$first_net" ] && first_net=${1#option.NN_File=} ;;
  esac
  shift
done
sleep "${FAKE_MATCH_SECONDS:-0}"
wins=60; draws=20; losses=20; elo=191.3
if { [ -n "$FAKE_MATCH_LOSER" ] && [ "${first_net#*$FAKE_MATCH_LOSER}" != "$first_net" ]; } ||
   { [ -n "$FAKE_MATCH_LOSE_SEED" ] && [ "$seed" = "$FAKE_MATCH_LOSE_SEED" ]; }; then
  wins=20; losses=60; elo=-191.3
elif [ -n "$FAKE_MATCH_CLOSE_SEED" ] && [ "$seed" = "$FAKE_MATCH_CLOSE_SEED" ]; then
  wins=36; draws=30; losses=34; elo=6.9
fi
cat > "$json" <<JSON
{
  "engines": [
    { "name": "candidate", "options": { "NN_File": "$first_net" }, "moves": 10, "errors": {} }
  ],
  "games": 100,
  "gamesPlanned": 100,
  "wins": $wins,
  "draws": $draws,
  "losses": $losses,
  "score": 0.7,
  "elo": $elo,
  "trinomial": { "elo": $elo, "low": 1, "high": 2, "error": 60.5, "stderr": 0.1 },
  "pentanomial": { "counts": [1, 2, 3, 4, 5], "pairs": 50, "score": 0.7, "elo": $elo, "low": 1, "high": 2, "error": 55.2, "stderr": 0.1 },
  "los": 0.99,
  "sprt": null,
  "stopReason": "all games played"
}
JSON
