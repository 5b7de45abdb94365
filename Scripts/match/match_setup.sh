# Sourced by the match scripts after they set `here` (the repository root):
# installs the match runner's one package on first use and sets
#   runner  the match runner folder (MATCH_TOOL, default Scripts/match)
#   work    build-match/, where the PGN and JSON summaries land
#   engine  the orvex binary (ORVEX, default ./orvex)
runner=${MATCH_TOOL:-$here/Scripts/match}
if [ ! -d "$runner/node_modules/chess.js" ]; then
  (cd "$runner" && npm ci --silent >/dev/null)
fi
work=$here/build-match
mkdir -p "$work"
engine=${ORVEX:-$here/orvex}
[ -x "$engine" ] || { echo "build the engine first (make)" >&2; exit 2; }
