#!/bin/sh
# Runs an EPD test suite with -anepd at a fixed time per position and prints
# the summary with the load average before and after. Defaults: the
# Bratko-Kopec suite (24 positions) at 1 s per position on 1 and 8 threads.
#
#   Scripts/check/epd_suite.sh [suite.epd] [seconds] [threads...]
#   ENGINE=build/orvex Scripts/check/epd_suite.sh ../shared/data/bk.epd 1 1 8
#
# Timed runs need a quiet machine: the script does not lower its priority.
# The results of every position go to suite-<threads>t.epd in OUT (default:
# a fresh folder under /tmp).
set -e
HERE=$(cd "$(dirname "$0")/../.." && pwd)
SUITE=$(realpath "${1:-$HERE/../shared/data/bk.epd}")
SECONDS_PER_MOVE=${2:-1}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
THREADS=${*:-1 8}
ENGINE=$(realpath "${ENGINE:-$HERE/build/orvex}")
OUT=${OUT:-$(mktemp -d /tmp/epd_suite.XXXXXX)}
NAME=$(basename "$SUITE" .epd)
for T in $THREADS; do
  echo "== $NAME, $SECONDS_PER_MOVE s per position, $T thread(s); load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  (cd "$OUT" && "$ENGINE" -anepd "$SUITE" -t "$SECONDS_PER_MOVE" -threads "$T" -o "$NAME-${T}t.epd") |
    sed -n '/correct best moves/,/^score=/p'
  echo "   load after: $(cut -d' ' -f1-3 /proc/loadavg); results in $OUT/$NAME-${T}t.epd"
done
