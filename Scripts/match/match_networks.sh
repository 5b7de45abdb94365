#!/usr/bin/env bash
# Two network files against each other in one engine binary at fixed nodes
# per move: the quick check of a newly trained network against the one it
# should replace (deterministic and independent of the machine's load).
#   Scripts/match/match_networks.sh CANDIDATE.nn BASE.nn [GAMES] [NODES] [CONCURRENCY] [extra match.js words...]
# Defaults: 300 games, 20000 nodes, 6 at a time. ORVEX names the binary
# (default ./orvex). The PGN and the JSON summary land in build-match/.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cand=${1:?candidate network file}
base=${2:?base network file}
games=${3:-300}
nodes=${4:-20000}
conc=${5:-6}
shift $(( $# < 5 ? $# : 5 ))
for f in "$cand" "$base"; do [ -r "$f" ] || { echo "cannot read $f" >&2; exit 2; }; done
cand=$(realpath "$cand")
base=$(realpath "$base")

# The match runner in Scripts/match, build-match/ and the engine binary.
source "$here/Scripts/match/match_setup.sh"

cand_name=$(basename "$cand" .nn)
base_name=$(basename "$base" .nn)
# Same file names in different folders still need two engine names.
[ "$cand_name" != "$base_name" ] || { cand_name=$cand_name-new; base_name=$base_name-old; }
out=$work/nets-$cand_name-vs-$base_name-$nodes-$(date +%Y%m%d-%H%M%S)
node "$runner/match.js" \
  --engine cmd="$engine" name="$cand_name" option.NN_File="$cand" \
  --engine cmd="$engine" name="$base_name" option.NN_File="$base" \
  --each option.Hash=16 option.Threads=1 option.Ponder=false \
  --nodes "$nodes" --games "$games" --concurrency "$conc" \
  --openings "$runner/openings.epd" \
  --pgn "$out.pgn" --json "$out.json" "$@"
echo "PGN: $out.pgn"
