# Sourced by the match scripts after they set `here` (the repository root):
# installs the match runner's one package on first use and sets
#   runner  the match runner folder (MATCH_TOOL, default Scripts/match)
#   work    build-match/, where the PGN and JSON summaries land
#   engine  the orvex binary (ORVEX, default ./orvex)
# and defines peer_words.
runner=${MATCH_TOOL:-$here/Scripts/match}
if [ ! -d "$runner/node_modules/chess.js" ]; then
  (cd "$runner" && npm ci --silent >/dev/null)
fi
work=$here/build-match
mkdir -p "$work"
engine=${ORVEX:-$here/orvex}
[ -x "$engine" ] || { echo "build the engine first (make)" >&2; exit 2; }

# peer_words PEER [NAME]: the match runner's --engine words for a Debian peer
# at the fair settings (one thread, no own book, no pondering where it has
# them), named NAME (default PEER). Fails for a peer it does not know.
peer_words() {
  case $1 in
    glaurung) set -- "${2:-$1}" "cmd=/usr/games/glaurung option.Threads=1 option.Ponder=false option.OwnBook=false" ;;
    toga2) set -- "${2:-$1}" "cmd=/usr/games/toga2 option.OwnBook=false" ;;
    stockfish) set -- "${2:-$1}" "cmd=/usr/games/stockfish option.Threads=1" ;;
    gnuchess) set -- "${2:-$1}" "cmd=/usr/games/gnuchess arg=--uci option.OwnBook=false" ;;
    *) return 1 ;;
  esac
  echo "name=$1 $2"
}
