#!/usr/bin/env bash
# Plays orvex with its own book against the same engine without one, every
# game from the start position, and summarises what the book did:
#   Scripts/match/match_book.sh [GAMES] [TC] [CONCURRENCY] [BOOK]
# Defaults: 200 games, 10+0.1, 4 at a time, gnuchess's book.bin at the
# default OwnBook_Depth. The PGN, the JSON summary and the runner's UCI log
# land in build-match/. Then it counts the runner's errors (illegal moves),
# the book moves the engine reported ("info string book move is ..."), how
# many of them came with the candidate line, and the distinct openings
# (first 1, 2, 4, 6 and 8 plies).
# Environment: ORVEX (engine binary, default ./orvex).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
games=${1:-200}
tc=${2:-10+0.1}
conc=${3:-4}
book=${4:-/usr/share/games/gnuchess/book.bin}
[ -r "$book" ] || { echo "no book at $book (apt-get install gnuchess-book)" >&2; exit 2; }

# The match runner in Scripts/match, build-match/ and the engine binary.
source "$here/Scripts/match/match_setup.sh"

stamp=$(date +%Y%m%d-%H%M%S)
out=$work/book-$games-${tc//[^0-9a-z]/_}-$stamp
node "$runner/match.js" \
  --engine cmd="$engine" name=book option.OwnBook=true "option.OwnBook_File=$book" \
  --engine cmd="$engine" name=nobook option.OwnBook=false \
  --each option.Hash=16 option.Threads=1 option.Ponder=false \
  --tc "$tc" --games "$games" --concurrency "$conc" --openings startpos \
  --pgn "$out.pgn" --json "$out.json" --log "$out.log"

python3 - "$out.pgn" "$out.json" "$out.log" <<'PY'
import json, re, sys
pgn, summary, log = sys.argv[1:4]
s = json.load(open(summary))
errors = {e["name"]: e["errors"] for e in s["engines"]}
print("runner errors per engine:", errors)
text = open(log, encoding="utf-8", errors="replace").read()
book_lines = re.findall(r"book move is ([a-h][1-8][a-h][1-8][qrbn]?)", text)
candidates = len(re.findall(r"info string \( book moves are: ", text))
print(f"book moves reported: {len(book_lines)}; candidate lines: {candidates}")
def f(v):
    return f"{v:+.1f}" if isinstance(v, (int, float)) else str(v)
tr = s.get("trinomial", {})
pe = s.get("pentanomial", {})
def e(v):
    return f"{v:.1f}" if isinstance(v, (int, float)) else str(v)
print(f"Elo (book - no book): {f(s['elo'])}; trinomial +- {e(tr.get('error'))}; "
      f"pentanomial +- {e(pe.get('error'))}; W/D/L {s['wins']}/{s['draws']}/{s['losses']}")
games = open(pgn, encoding="utf-8").read().split("\n\n[Event")
openings = {n: set() for n in (1, 2, 4, 6, 8)}
first_as_white, reply_as_black = {}, {}
for g in games:
    body = g.split("\n\n", 1)[1] if "\n\n" in g else ""
    body = re.sub(r"\{[^}]*\}", " ", body)
    moves = [w for w in body.split() if not re.match(r"^\d+\.+$", w) and w not in ("1-0", "0-1", "1/2-1/2", "*")]
    for n in openings:
        openings[n].add(" ".join(moves[:n]))
    white = re.search(r'\[White "([^"]*)"\]', g)
    if white and white.group(1) == "book" and moves:
        first_as_white[moves[0]] = first_as_white.get(moves[0], 0) + 1
    elif len(moves) > 1:
        reply = " ".join(moves[:2])
        reply_as_black[reply] = reply_as_black.get(reply, 0) + 1
print("distinct openings over", len(games), "games:",
      ", ".join(f"{n} plies: {len(v)}" for n, v in openings.items()))
print("first moves of the book engine as White:", first_as_white)
print("first move pairs with the book engine as Black:", reply_as_black)
PY
echo "PGN: $out.pgn"
