#!/bin/bash
# Runs every count of Tests/data/perft.epd and perft960.epd, including the
# deep ones the unit tests skip. Optional argument: only counts of at least
# that many leaves (e.g. 10000001 for just the rows the tests leave out).
set -e
root="$(cd "$(dirname "$0")/../.." && pwd)"
driver="$("$root/Scripts/devtool.sh" perft_driver)"
status=0
for file in perft.epd perft960.epd; do
  echo "== $file"
  "$driver" --epd "$root/Tests/data/$file" "${1:-0}" || status=1
done
exit $status
