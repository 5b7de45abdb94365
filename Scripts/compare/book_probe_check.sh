#!/bin/bash
# Runs the book probe against a direct read of gnuchess's Polyglot book and
# against `polyglot dump-book` (both colours), over every position of the
# self-play games (see book_probe_check.cpp for what is compared):
#   Scripts/compare/book_probe_check.sh [BOOK] [GAMES.pgn]
set -e
root="$(cd "$(dirname "$0")/../.." && pwd)"
book="${1:-/usr/share/games/gnuchess/book.bin}"
games="${2:-$root/../shared/data/selfplay_4k.pgn}"
polyglot="${POLYGLOT:-/usr/games/polyglot}"
[ -r "$book" ] || { echo "no book at $book (apt-get install gnuchess-book)" >&2; exit 2; }
[ -r "$games" ] || { echo "no games at $games" >&2; exit 2; }
driver="$("$root/Scripts/devtool.sh" book_probe_check)"
out="$root/build-book"  # the polyglot dumps
mkdir -p "$out"
dumps=()
if [ -x "$polyglot" ]; then
  for colour in white black; do
    (cd "$out" && "$polyglot" dump-book -bin "$book" -color "$colour" -out "dump_$colour.txt" >/dev/null)
    dumps+=("$out/dump_$colour.txt")
  done
else
  echo "no polyglot at $polyglot: the dump-book comparison is skipped" >&2
fi
"$driver" "$book" "$games" "${dumps[@]}"
