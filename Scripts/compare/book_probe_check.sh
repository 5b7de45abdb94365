#!/bin/bash
# Runs the book probe against a direct read of gnuchess's Polyglot book and
# against `polyglot dump-book` (both colours), over every position of the
# self-play games (see book_probe_check.cpp for what is compared):
#   Scripts/book_probe_check.sh [BOOK] [GAMES.pgn]
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
book="${1:-/usr/share/games/gnuchess/book.bin}"
games="${2:-$root/../shared/data/selfplay_4k.pgn}"
polyglot="${POLYGLOT:-/usr/games/polyglot}"
[ -r "$book" ] || { echo "no book at $book (apt-get install gnuchess-book)" >&2; exit 2; }
[ -r "$games" ] || { echo "no games at $games" >&2; exit 2; }
out="$root/build-book"
mkdir -p "$out"
${CXX:-g++} -O2 -std=c++20 -I"$root/Source" "$root/Scripts/book_probe_check.cpp" \
  "$root"/Source/board/*.cpp "$root"/Source/book/*.cpp "$root/Source/core/output.cpp" \
  "$root/Source/core/settings.cpp" "$root"/Source/platform/*.cpp -lpthread -o "$out/book_probe_check"
dumps=()
if [ -x "$polyglot" ]; then
  for colour in white black; do
    (cd "$out" && "$polyglot" dump-book -bin "$book" -color "$colour" -out "dump_$colour.txt" >/dev/null)
    dumps+=("$out/dump_$colour.txt")
  done
else
  echo "no polyglot at $polyglot: the dump-book comparison is skipped" >&2
fi
"$out/book_probe_check" "$book" "$games" "${dumps[@]}"
